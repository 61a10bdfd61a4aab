/*
 * Implements what the capture sources share: the weakly held delegate, and the id, title and hash
 * of a source descriptor. The descriptor functions visit the variant with one lambda per case, so
 * a new case does not compile until they handle it. The delegate is read and replaced under
 * delegateMutex_, so it can be swapped while a producer sends pictures on another thread.
 */
#include "Core/Capture/Protocols/ScreenCaptureProvider.h"

namespace ulvano {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Folds a value into the seed. The shifts feed the old seed back in, so the result depends on the
// order of the calls as well as on the values.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

// The strong pointer keeps the delegate alive while the caller uses it; null once it has gone or
// if none was set.
std::shared_ptr<FrameProducerDelegate> FrameProducer::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void FrameProducer::setDelegate(std::weak_ptr<FrameProducerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

// Names and flags stay out of the id: a looping and a non-looping /a.mp4 share "video_/a.mp4" yet
// compare unequal.
std::string StreamSourceDescriptor::id() const {
    return std::visit(Overloaded{
                          [](const Display& d) { return "display_" + std::to_string(d.displayID); },
                          [](const Window& w) { return "window_" + std::to_string(w.windowID); },
                          [](const VideoFile& v) { return "video_" + v.url.string(); },
                          [](const StaticImage& i) { return "image_" + i.url.string(); },
                      },
                      value_);
}

std::string StreamSourceDescriptor::title() const {
    return std::visit(Overloaded{
                          [](const Display& d) { return d.name; },
                          [](const Window& w) { return w.appName + " \u2014 " + w.name; },
                          [](const VideoFile& v) { return v.name; },
                          [](const StaticImage& i) { return i.name; },
                      },
                      value_);
}

}  // namespace ulvano

std::size_t std::hash<ulvano::StreamSourceDescriptor>::operator()(
    const ulvano::StreamSourceDescriptor& descriptor) const noexcept {
    using D = ulvano::StreamSourceDescriptor;
    std::size_t seed = 0;
    // The case index goes in first, so display 7 and window 7 continue from different seeds. The
    // fields that follow are the ones operator== compares, which keeps equal descriptors at equal
    // hashes.
    ulvano::combine(seed, descriptor.value().index());
    std::visit(ulvano::Overloaded{
                   [&](const D::Display& d) {
                       ulvano::combine(seed, std::hash<std::uint32_t>{}(d.displayID));
                       ulvano::combine(seed, std::hash<std::string>{}(d.name));
                       ulvano::combine(seed, std::hash<bool>{}(d.isBuiltin));
                   },
                   [&](const D::Window& w) {
                       ulvano::combine(seed, std::hash<std::uint32_t>{}(w.windowID));
                       ulvano::combine(seed, std::hash<std::string>{}(w.name));
                       ulvano::combine(seed, std::hash<std::string>{}(w.appName));
                   },
                   [&](const D::VideoFile& v) {
                       ulvano::combine(seed, std::filesystem::hash_value(v.url));
                       ulvano::combine(seed, std::hash<std::string>{}(v.name));
                       ulvano::combine(seed, std::hash<bool>{}(v.loop));
                   },
                   [&](const D::StaticImage& i) {
                       ulvano::combine(seed, std::filesystem::hash_value(i.url));
                       ulvano::combine(seed, std::hash<std::string>{}(i.name));
                   },
               },
               descriptor.value());
    return seed;
}
