pragma Singleton
import QtQuick

// Text styles. A size of N points in the designs is N logical pixels here (pixelSize, rounded):
// pointSize would come out a third too large.
QtObject {
    function system(points: real, weight: int): font {
        // Texts show as written: Material would set button labels in capitals.
        return Qt.font({ pixelSize: Math.round(points), weight: weight, capitalization: Font.MixedCase })
    }

    function regular(points: real): font {
        return system(points, Font.Normal)
    }

    function medium(points: real): font {
        return system(points, Font.Medium)
    }

    function semibold(points: real): font {
        return system(points, Font.DemiBold)
    }

    function bold(points: real): font {
        return system(points, Font.Bold)
    }

    function heavy(points: real): font {
        return system(points, Font.Black)
    }

    // Digits of equal width in the system font, so a changing figure does not jiggle: Qt 6.4
    // cannot ask a font for its tabular figures, so a system font whose digits differ in width
    // (Cantarell, for one) gives way to the monospaced family.
    function tabular(points: real, weight: int): font {
        return digitsAreEven ? system(points, weight)
                             : Qt.font({ family: "monospace", pixelSize: Math.round(points), weight: weight })
    }
    readonly property bool digitsAreEven: {
        const widths = []
        for (let digit = 0; digit < 10; ++digit)
            widths.push(digitProbe.advanceWidth(String(digit)))
        return widths.every(width => Math.abs(width - widths[0]) < 0.01)
    }
    property FontMetrics digitProbe: FontMetrics {
        font: Qt.font({ pixelSize: 12, weight: Font.Bold })
    }

    // Monospaced design (numbers in the readouts).
    function monospaced(points: real, weight: int): font {
        return Qt.font({ family: "monospace", pixelSize: Math.round(points), weight: weight,
                         capitalization: Font.MixedCase })
    }

    readonly property font largeTitle: regular(26)
    readonly property font title: regular(22)
    readonly property font title2: regular(17)
    readonly property font title3: regular(15)
    readonly property font headline: bold(13)
    readonly property font body: regular(13)
    readonly property font callout: regular(12)
    readonly property font subheadline: regular(11)
    readonly property font footnote: regular(10)
    readonly property font caption: regular(10)
    readonly property font caption2: regular(10)
}
