#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Base/Error.h"
#include "Platform/Dispatch/Task.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// What a frame producer captures: a display, a window, a video file or a still image, each
// with what the producer needs to find it again. An immutable value, equal and hashed field by
// field within its case.
class StreamSourceDescriptor {
public:
    struct Display {
        std::uint32_t displayID = 0;
        std::string name;
        // The display the capture engine treats as the main one.
        bool isBuiltin = false;
        friend bool operator==(const Display&, const Display&) = default;
    };
    struct Window {
        std::uint32_t windowID = 0;
        // The window title.
        std::string name;
        // The owning application's name.
        std::string appName;
        friend bool operator==(const Window&, const Window&) = default;
    };
    struct VideoFile {
        std::filesystem::path url;
        std::string name;
        // Start again from the beginning at the end.
        bool loop = false;
        friend bool operator==(const VideoFile&, const VideoFile&) = default;
    };
    struct StaticImage {
        std::filesystem::path url;
        std::string name;
        friend bool operator==(const StaticImage&, const StaticImage&) = default;
    };
    // The alternatives in declaration order; the index is the case index the hash feeds.
    using Value = std::variant<Display, Window, VideoFile, StaticImage>;

    static StreamSourceDescriptor display(std::uint32_t displayID, std::string name, bool isBuiltin) {
        return StreamSourceDescriptor(Display{displayID, std::move(name), isBuiltin});
    }
    static StreamSourceDescriptor window(std::uint32_t windowID, std::string name, std::string appName) {
        return StreamSourceDescriptor(Window{windowID, std::move(name), std::move(appName)});
    }
    static StreamSourceDescriptor videoFile(std::filesystem::path url, std::string name, bool loop) {
        return StreamSourceDescriptor(VideoFile{std::move(url), std::move(name), loop});
    }
    static StreamSourceDescriptor staticImage(std::filesystem::path url, std::string name) {
        return StreamSourceDescriptor(StaticImage{std::move(url), std::move(name)});
    }

    explicit StreamSourceDescriptor(Value value) : value_(std::move(value)) {}

    const Value& value() const { return value_; }
    const Display* asDisplay() const { return std::get_if<Display>(&value_); }
    const Window* asWindow() const { return std::get_if<Window>(&value_); }
    const VideoFile* asVideoFile() const { return std::get_if<VideoFile>(&value_); }
    const StaticImage* asStaticImage() const { return std::get_if<StaticImage>(&value_); }

    // "display_<displayID>", "window_<windowID>", "video_<path>", "image_<path>": the path is the
    // plain file-system path, blanks and all.
    std::string id() const;
    // The name; for a window "<appName> — <name>".
    std::string title() const;

    friend bool operator==(const StreamSourceDescriptor&, const StreamSourceDescriptor&) = default;

private:
    Value value_;
};

class FrameProducer;

// Where a producer's pictures and failures go. Pictures arrive on the producer's own serial
// queue, one call at a time: return quickly and hand heavy work elsewhere.
class FrameProducerDelegate {
public:
    virtual ~FrameProducerDelegate() = default;

    // One BGRA picture and the host-clock time at which the producer handed it out.
    virtual void frameProducer(FrameProducer& producer, const VideoFrame& frame, std::uint64_t timestampNs) = 0;
    // The error that stopped the producer.
    virtual void frameProducer(FrameProducer& producer, const Error& error) = 0;
};

// A source of pictures (screen capture or media playback) that the pipeline starts, stops,
// retargets and reconfigures without knowing which one it is. Failures are Errors whose domain is
// the producer's type name.
class FrameProducer {
public:
    virtual ~FrameProducer() = default;

    // True from a successful startCapture() until stopCapture() or a failure stops the producer.
    virtual bool isRunning() const = 0;
    // Held weakly: the producer never keeps its delegate alive; once it is gone, pictures are
    // dropped. Any thread.
    std::shared_ptr<FrameProducerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<FrameProducerDelegate> delegate);
    // The source last set or chosen; none until one is set.
    virtual std::optional<StreamSourceDescriptor> currentSource() const = 0;

    // Begins producing pictures from currentSource(); does nothing when already running.
    virtual Task<void> startCapture() = 0;
    // Stops producing pictures; does nothing when not running.
    virtual Task<void> stopCapture() = 0;
    // Records the source; while running, switches the running capture or playback to it.
    virtual Task<void> setSource(StreamSourceDescriptor source) = 0;
    // The wanted output size in pixels and frame rate; a width or height below 1 means the
    // source's own size.
    virtual Task<void> updateConfiguration(std::int64_t width, std::int64_t height, std::int64_t fps) = 0;

private:
    mutable std::mutex delegateMutex_;
    std::weak_ptr<FrameProducerDelegate> delegate_;
};

}  // namespace ulvano

template <>
struct std::hash<ulvano::StreamSourceDescriptor> {
    std::size_t operator()(const ulvano::StreamSourceDescriptor& descriptor) const noexcept;
};
