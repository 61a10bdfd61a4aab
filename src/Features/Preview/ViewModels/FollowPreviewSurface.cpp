/*
 * Passes the size reported by the preview surface on to the pipeline through one subscription,
 * whose lifetime belongs to the caller.
 */
#include "Features/Preview/ViewModels/FollowPreviewSurface.h"

#include <optional>
#include <utility>

namespace ulvano {

Subscription followPreviewSurface(PreviewViewModel& preview, std::weak_ptr<StreamPipelineCoordinator> pipeline) {
    return preview.surfaceSize.subscribe(
        [weak = std::move(pipeline)](const std::optional<PreviewViewModel::SurfaceSize>& size) {
            const auto target = weak.lock();
            if (!target) return;
            // An unset size stays distinct from 0 × 0, which is forwarded as real dimensions.
            if (!size) target->setPreviewSize(std::nullopt);
            else target->setPreviewSize(StreamPipelineCoordinator::Dimensions{size->width, size->height});
        },
        true);
}

}  // namespace ulvano
