#pragma once

// Internal to the X11 layer: included by its .cpp files only, after the xcb headers.

#include <cstdlib>
#include <memory>

namespace ulvano::xcb {

// xcb hands replies and errors out as malloc'ed blocks.
template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Frees the error a reply call may hand back: an X error ends only its own request.
struct ErrorSlot {
    xcb_generic_error_t* error = nullptr;
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() { std::free(error); }
    xcb_generic_error_t** operator&() { return &error; }
    explicit operator bool() const { return error != nullptr; }
    int code() const { return error ? error->error_code : 0; }
};

}  // namespace ulvano::xcb
