#pragma once

#include <memory>

#include "Core/Pipeline/StreamPipelineCoordinator.h"
#include "Features/Preview/ViewModels/PreviewViewModel.h"
#include "Platform/Observable/Subscription.h"

namespace ulvano {

// Keeps the pipeline's preview size on the size the preview's surface reports, from its current
// value on: pictures are sized for the surface that shows them, and not made while nobody sees
// it. Holds the pipeline weakly; ends when the subscription is cancelled or dropped.
Subscription followPreviewSurface(PreviewViewModel& preview, std::weak_ptr<StreamPipelineCoordinator> pipeline);

}  // namespace ulvano
