/*
 * Opens an X display over XCB and reports its RandR outputs with the refresh rates their modes
 * allow. open connects, finds the root window of the chosen screen and passes both to an
 * X11Connection, which disconnects when destroyed. outputs asks hasRandr first, then joins the
 * server's mode table with each output's list of mode ids; screenRefreshRates reduces that to the
 * connected outputs. Nothing is cached, so each call queries the server again.
 */
#include "Platform/X11/X11Connection.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "Platform/X11/XcbReply.h"

#include <cstdlib>
#include <unordered_map>

#include "Platform/Base/Error.h"

namespace ulvano {
namespace {

using xcb::Reply;
}  // namespace

// Pixel clock divided by the pixels of one full scan, blanking included: 148500000 / (2200 x 1125)
// = 60 Hz. Double scan sends each line twice and so doubles the lines. Interlace sends half of
// them per field, so the result is the field rate: 74250000 / (2200 x 562.5) = 60. A mode with a
// zero clock or total gives 0 instead of a division by zero.
double modeRefreshRate(std::uint32_t dotClock, std::uint16_t htotal, std::uint16_t vtotal, std::uint32_t modeFlags) {
    double vertical = vtotal;
    if (modeFlags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) vertical *= 2;
    if (modeFlags & XCB_RANDR_MODE_FLAG_INTERLACE) vertical /= 2;
    if (dotClock == 0 || htotal == 0 || vertical == 0) return 0;
    return static_cast<double>(dotClock) / (static_cast<double>(htotal) * vertical);
}

std::shared_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (const int failure = xcb_connection_has_error(connection)) {
        // xcb_connect returns a connection object even on failure, and that object must be
        // released too.
        xcb_disconnect(connection);
        const char* shown = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
        throw Error("X11Connection", failure,
                    std::string("Cannot open the X display ") + (shown && *shown ? shown : "(DISPLAY is not set)"));
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // The screen number comes from the display name, as 1 does from ":0.1". With a single root,
    // one step leaves rem at 0 and the check below rejects the screen.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(connection);
        throw Error("X11Connection", 0, "The X display has no screen " + std::to_string(screenNumber));
    }
    return std::shared_ptr<X11Connection>(new X11Connection(connection, screenNumber, it.data->root));
}

X11Connection::X11Connection(xcb_connection_t* connection, int screenNumber, std::uint32_t root)
    : connection_(connection), screenNumber_(screenNumber), root_(root) {}

X11Connection::~X11Connection() { xcb_disconnect(connection_); }

bool X11Connection::hasRandr() const {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_randr_id);
    if (!extension || !extension->present) return false;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 6), nullptr));
    // RandR 1.2 brought outputs and CRTCs: 1.1 is refused, 1.2 and 2.0 pass, and a missing reply
    // counts as no RandR.
    return version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2));
}

std::vector<RandrOutput> X11Connection::outputs() const {
    std::vector<RandrOutput> result;
    if (!hasRandr()) return result;
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
        connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr));
    if (!resources) return result;

    // Outputs list their modes by id alone, so the rates are worked out once here and looked up
    // per output below.
    std::unordered_map<std::uint32_t, double> rates;
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
    for (int i = 0; i < modeCount; ++i)
        rates[modes[i].id] = modeRefreshRate(modes[i].dot_clock, modes[i].htotal, modes[i].vtotal, modes[i].mode_flags);

    const xcb_randr_output_t* ids = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < outputCount; ++i) {
        Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
            connection_, xcb_randr_get_output_info(connection_, ids[i], resources->config_timestamp), nullptr));
        // An output whose query fails is left out, and the others are still reported.
        if (!info) continue;
        RandrOutput output;
        output.id = ids[i];
        const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
        // The name in the reply has no terminating zero, so its length must be passed.
        output.name.assign(name, static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get())));
        output.connected = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
        output.crtc = info->crtc;
        const xcb_randr_mode_t* outputModes = xcb_randr_get_output_info_modes(info.get());
        const int outputModeCount = xcb_randr_get_output_info_modes_length(info.get());
        // Takes the fastest mode the output lists, not the one it is running; ids absent from the
        // table are passed over.
        for (int m = 0; m < outputModeCount; ++m) {
            const auto rate = rates.find(outputModes[m]);
            if (rate != rates.end() && rate->second > output.maxRefreshRate) output.maxRefreshRate = rate->second;
        }
        result.push_back(std::move(output));
    }
    return result;
}

// One entry per connected output, in the server's order, even when no CRTC drives it; equal rates
// are kept.
std::vector<double> X11Connection::screenRefreshRates() const {
    std::vector<double> rates;
    for (const RandrOutput& output : outputs())
        if (output.connected) rates.push_back(output.maxRefreshRate);
    return rates;
}

}  // namespace ulvano
