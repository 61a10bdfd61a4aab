pragma Singleton
import QtQuick

// One monochrome icon per symbol name the screens use. The files are tinted by colour where
// they are drawn (SymbolIcon, or a control's icon.color), so each exists once.
// Files without the "ulvano-" prefix come from the Adwaita icon theme (GNOME Project,
// CC-BY-SA 3.0 or LGPL-3); the "ulvano-" files were drawn for this application.
QtObject {
    readonly property string attribution: "Icons: Adwaita icon theme by the GNOME Project "
        + "(CC BY-SA 3.0 or LGPL-3.0), and icons drawn for Ulvano."

    // Symbol name -> file stem under icons/ (without "-symbolic.svg").
    readonly property var files: ({
        "antenna.radiowaves.left.and.right": "ulvano-antenna",
        "apple.logo": "ulvano-chip",
        "arrow.clockwise": "view-refresh",
        "arrow.down.circle.fill": "software-update-available",
        "arrow.down.doc.fill": "document-open",
        "arrow.right": "go-next",
        "arrow.triangle.2.circlepath": "emblem-synchronizing",
        "arrow.up.forward.app": "send-to",
        "aspectratio": "ulvano-aspectratio",
        "cable.connector": "ulvano-usb-plug",
        "cable.connector.slash": "ulvano-cable-slash",
        "checkmark": "object-select",
        "checkmark.circle.fill": "ulvano-check-circle",
        "checkmark.seal.fill": "emblem-default",
        "chevron.down": "pan-down",
        "chevron.right": "pan-end",
        "circle.righthalf.filled": "ulvano-circle-half",
        "cpu": "ulvano-chip",
        "cpu.fill": "ulvano-chip",
        "display": "video-display",
        "display.2": "video-joined-displays",
        "display.slash": "computer-fail",
        "display.trianglebadge.exclamationmark": "computer-fail",
        "doc.text": "text-x-generic",
        "exclamationmark.circle.fill": "ulvano-exclamation-circle",
        "film.fill": "camera-video",
        "film.stack": "ulvano-film-stack",
        "film.stack.fill": "ulvano-film-stack",
        "gauge.with.needle": "ulvano-gauge",
        "gauge.with.needle.fill": "ulvano-gauge-fill",
        "gearshape": "emblem-system",
        "gearshape.fill": "emblem-system",
        "gobackward.5": "ulvano-gobackward-5",
        "goforward.5": "ulvano-goforward-5",
        "hand.raised": "preferences-system-privacy",
        "hand.tap.fill": "ulvano-tap",
        "heart.text.square": "emblem-favorite",
        "info.circle": "dialog-information",
        "info.circle.fill": "dialog-information",
        "ipad.and.iphone": "tablet",
        "laptopcomputer": "computer",
        "lock.shield.fill": "security-high",
        "macwindow": "focus-windows",
        "macwindow.badge.plus": "window-new",
        "memorychip": "ulvano-chip",
        "moon.fill": "weather-clear-night",
        "network": "network-workgroup",
        "pause.fill": "media-playback-pause",
        "phone.and.waveform": "phone",
        "photo.fill": "image-x-generic",
        "photo.on.rectangle.angled": "emblem-photos",
        "photo.stack.fill": "emblem-photos",
        "play.fill": "media-playback-start",
        "play.rectangle.fill": "video-x-generic",
        "rectangle.stack.badge.play": "emblem-videos",
        "slider.horizontal.3": "ulvano-sliders",
        "sparkles": "ulvano-sparkles",
        "stop.fill": "media-playback-stop",
        "sun.max.fill": "weather-clear",
        "tray.and.arrow.down.fill": "folder-download",
        "tv.and.mediabox": "tv",
        "xmark": "window-close",
        "xmark.circle.fill": "ulvano-xmark-circle"
    })

    function has(name: string): bool {
        return files[name] !== undefined
    }

    // The file of a symbol; an unknown name gets the "missing" picture rather than nothing,
    // so a wrong name shows up on screen instead of leaving a silent gap.
    function source(name: string): url {
        const stem = files[name] !== undefined ? files[name] : "image-missing"
        return Qt.resolvedUrl("icons/" + stem + "-symbolic.svg")
    }
}
