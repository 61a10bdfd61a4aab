/*
 * Answers what can be captured on an X server: its monitors, its managed windows with their titles
 * and places, and a grabber for whichever of them is chosen. All of it runs over one shared
 * connection, which the grabbers get too. The constructor interns the atoms that the window list
 * depends on, while monitor and bounds queries work without them. Failed requests turn into an
 * unset field, a skipped window or a fallback; only the monitor query throws.
 */
#include "Platform/X11/X11ScreenSource.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include "Platform/X11/XcbReply.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "Platform/Base/Error.h"
#include "Platform/Base/LossyUtf8.h"
#include "Platform/X11/X11FrameGrabber.h"
#include "Platform/X11/X11TextProperty.h"

namespace ulvano {
namespace {

using xcb::Reply;
using xcb::ErrorSlot;

// Gives an empty string when the request fails. The name in the reply carries no terminating zero,
// so its length has to be passed along.
std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
    ErrorSlot error;
    Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), &error));
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

bool hasRandrMonitors(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_randr_id);
    if (!extension || !extension->present) return false;
    ErrorSlot error;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 6), &error));
    // GetMonitors arrived with RandR 1.5, so a server answering 1.4 is turned down, while 1.5, 1.6
    // and 2.0 pass.
    return version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
}

xcb_atom_t internAtom(xcb_connection_t* c, std::string_view name) {
    ErrorSlot error;
    // The 0 lets the server create an atom that does not exist yet, so XCB_ATOM_NONE here means a
    // failed request and not an unknown name.
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), &error));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

struct X11ScreenSource::Atoms {
    xcb_ewmh_connection_t ewmh{};
    // True once the EWMH atoms have all been fetched. It guards both the wipe in the destructor
    // and the use of ewmh in windows().
    bool ready = false;
    xcb_atom_t compoundText = XCB_ATOM_NONE;
    ~Atoms() {
        if (ready) xcb_ewmh_connection_wipe(&ewmh);
    }

    X11TextEncoding encodingOf(xcb_atom_t type) const {
        if (type == XCB_ATOM_STRING) return X11TextEncoding::string;
        if (type == ewmh.UTF8_STRING) return X11TextEncoding::utf8String;
        // compoundText stays XCB_ATOM_NONE when interning failed; without the first test a
        // property of type NONE would then pass for compound text.
        if (type != XCB_ATOM_NONE && type == compoundText) return X11TextEncoding::compoundText;
        return X11TextEncoding::other;
    }
};

X11ScreenSource::X11ScreenSource(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)), atoms_(std::make_unique<Atoms>()) {
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_->raw(), &atoms_->ewmh);
    // A failure here does not fail construction: windows() then returns an empty list. The reply
    // call frees the cookies itself.
    atoms_->ready = cookies && xcb_ewmh_init_atoms_replies(&atoms_->ewmh, cookies, nullptr);
    atoms_->compoundText = internAtom(connection_->raw(), "COMPOUND_TEXT");
}

// Defaulted here, after Atoms is defined, because destroying the unique_ptr needs the complete
// type.
X11ScreenSource::~X11ScreenSource() = default;

std::vector<MonitorInfo> X11ScreenSource::monitors() {
    xcb_connection_t* c = connection_->raw();
    // Tested first so that a lost connection is reported as error 1; otherwise every reply would
    // be null and it would surface as the unreadable root window, error 2.
    if (xcb_connection_has_error(c)) throw Error("X11ScreenSource", 1, "The X connection is broken");
    std::vector<MonitorInfo> result;
    if (hasRandrMonitors(c)) {
        ErrorSlot error;
        // The last argument asks for active monitors only.
        Reply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection_->rootWindow(), 1), &error));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* info = it.data;
                MonitorInfo monitor;
                const int outputCount = xcb_randr_monitor_info_outputs_length(info);
                // A monitor without outputs (set up by hand) is known by its name atom instead.
                monitor.displayID = outputCount > 0 ? xcb_randr_monitor_info_outputs(info)[0] : info->name;
                monitor.name = atomName(c, info->name);
                monitor.bounds = {info->x, info->y, info->width, info->height};
                monitor.primary = info->primary != 0;
                result.push_back(std::move(monitor));
            }
        }
    }
    // Also reached when the GetMonitors request failed or listed nothing, so a normal return holds
    // at least one entry.
    if (result.empty()) {
        // No RandR monitors: the whole screen is the one display, known by the root window's id.
        ErrorSlot error;
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, connection_->rootWindow()), &error));
        if (!geometry) throw Error("X11ScreenSource", 2, "The root window's size cannot be read");
        result.push_back({connection_->rootWindow(), "screen", {0, 0, geometry->width, geometry->height}, true});
    }
    return result;
}

// The position comes from translating the window's (0, 0) to the root, because GetGeometry gives
// it relative to the parent, often a window manager's frame. A client at (4, 24) inside a
// borderless frame at (100, 50) yields (104, 74). Gives nullopt when either request fails, as for
// a window already destroyed.
std::optional<ScreenRect> X11ScreenSource::windowBounds(std::uint32_t windowID) {
    xcb_connection_t* c = connection_->raw();
    const auto geometryCookie = xcb_get_geometry(c, windowID);
    const auto translateCookie = xcb_translate_coordinates(c, windowID, connection_->rootWindow(), 0, 0);
    ErrorSlot geometryError, translateError;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, &geometryError));
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, translateCookie, &translateError));
    if (!geometry || !origin) return std::nullopt;
    return ScreenRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

std::vector<WindowInfo> X11ScreenSource::windows() {
    std::vector<WindowInfo> result;
    if (!atoms_->ready) return result;
    xcb_connection_t* c = connection_->raw();
    xcb_ewmh_connection_t* ewmh = &atoms_->ewmh;

    xcb_ewmh_get_windows_reply_t list{};
    {
        ErrorSlot error;
        if (!xcb_ewmh_get_client_list_reply(ewmh, xcb_ewmh_get_client_list(ewmh, connection_->screenNumber()), &list,
                                            &error))
            return result;  // no window manager keeps a client list
    }
    // Copied out so that the reply can be released before the loop, which has several early exits.
    std::vector<xcb_window_t> ids(list.windows, list.windows + list.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&list);

    for (const xcb_window_t id : ids) {
        WindowInfo window;
        window.windowID = id;
        // All six requests are sent before the first reply is awaited, so they share about one
        // round trip per window instead of taking six.
        const auto nameCookie = xcb_ewmh_get_wm_name(ewmh, id);
        const auto legacyNameCookie = xcb_icccm_get_wm_name(c, id);
        const auto classCookie = xcb_icccm_get_wm_class(c, id);
        const auto pidCookie = xcb_ewmh_get_wm_pid(ewmh, id);
        const auto typeCookie = xcb_ewmh_get_wm_window_type(ewmh, id);
        const auto attributesCookie = xcb_get_window_attributes(c, id);

        xcb_ewmh_get_utf8_strings_reply_t name{};
        ErrorSlot nameError;
        if (xcb_ewmh_get_wm_name_reply(ewmh, nameCookie, &name, &nameError)) {
            window.title = decodeLossyUtf8(std::string_view(name.strings, name.strings_len));
            xcb_ewmh_get_utf8_strings_reply_wipe(&name);
        }
        // The legacy name is in whatever encoding its type says: an xterm's is compound text.
        xcb_icccm_get_text_property_reply_t legacyName{};
        ErrorSlot legacyNameError;
        // Collected even when a title is already set, so that the reply is consumed and freed; the
        // EWMH name takes precedence.
        if (xcb_icccm_get_wm_name_reply(c, legacyNameCookie, &legacyName, &legacyNameError)) {
            if (!window.title)
                window.title = decodeX11Text(atoms_->encodingOf(legacyName.encoding),
                                             std::string_view(legacyName.name, legacyName.name_len));
            xcb_icccm_get_text_property_reply_wipe(&legacyName);
        }
        xcb_icccm_get_wm_class_reply_t windowClass{};
        ErrorSlot classError;
        if (xcb_icccm_get_wm_class_reply(c, classCookie, &windowClass, &classError)) {
            // Takes the class part of WM_CLASS, not the instance name, and copies it because the
            // pointer dies with the wipe below.
            if (windowClass.class_name) window.appName = std::string(windowClass.class_name);
            xcb_icccm_get_wm_class_reply_wipe(&windowClass);
        }
        std::uint32_t pid = 0;
        ErrorSlot pidError;
        // A window without the property keeps pid unset rather than 0.
        if (xcb_ewmh_get_wm_pid_reply(ewmh, pidCookie, &pid, &pidError)) window.pid = pid;
        xcb_ewmh_get_atoms_reply_t types{};
        ErrorSlot typeError;
        if (xcb_ewmh_get_wm_window_type_reply(ewmh, typeCookie, &types, &typeError)) {
            // A window may list several types in order of preference; NORMAL counts at any
            // position. Without a reply the field keeps its default.
            window.normalType =
                std::find(types.atoms, types.atoms + types.atoms_len, ewmh->_NET_WM_WINDOW_TYPE_NORMAL) !=
                types.atoms + types.atoms_len;
            xcb_ewmh_get_atoms_reply_wipe(&types);
        }
        ErrorSlot attributesError;
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, attributesCookie, &attributesError));
        // Skipping is decided only after every cookie above has been collected, so no reply is
        // left queued on the connection.
        if (!attributes) continue;  // the window went away while we asked
        // Unmapped windows stay in the list, marked as not viewable.
        window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        // A further round trip, during which the window can still vanish; it is then dropped as
        // well.
        const auto bounds = windowBounds(id);
        if (!bounds) continue;
        window.bounds = *bounds;
        result.push_back(std::move(window));
    }
    return result;
}

// The grabber's constructor queries extensions and may attach its shared-memory pool, so this call
// waits on the server.
std::unique_ptr<FrameGrabber> X11ScreenSource::makeGrabber(const CaptureSpec& spec) {
    return std::make_unique<X11FrameGrabber>(connection_, spec);
}

}  // namespace ulvano
