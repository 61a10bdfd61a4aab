#include "App/SingleInstanceName.h"

namespace ulvano {
namespace {

// Socket paths are short (108 bytes with the runtime folder): a display name longer than this
// is cut, which at worst lets two exotic displays share one copy.
constexpr qsizetype kMaximumDisplayLength = 48;

// Keeps the name one file name: no '/', nothing a shell or a log would trip over.
QString fileNamePart(const QString& text) {
    QString result = text.left(kMaximumDisplayLength);
    for (QChar& c : result) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'.' || c == u'-' || c == u'_' || c == u':';
        if (!plain) c = u'_';
    }
    return result;
}

// "[host]:number[.screen]" as the server it names: the screen is left out (one server, one
// copy), and "unix" is the local host written out.
QString x11Server(const QString& display) {
    const qsizetype colon = display.lastIndexOf(u':');
    if (colon < 0) return display;
    QString host = display.left(colon);
    if (host == u"unix") host.clear();
    QString number = display.mid(colon + 1);
    if (const qsizetype dot = number.indexOf(u'.'); dot >= 0) number.truncate(dot);
    return host + QLatin1Char(':') + number;
}

}  // namespace

QString singleInstanceName(const QString& platform, const QString& x11Display) {
    // Ulvano captures and injects through an X server only; without one (offscreen, a test
    // platform) there is one copy per platform.
    const QString display = platform == u"xcb" ? QStringLiteral("x11-") + x11Server(x11Display) : platform;
    return QStringLiteral("ulvano-instance-") + fileNamePart(display);
}

}  // namespace ulvano
