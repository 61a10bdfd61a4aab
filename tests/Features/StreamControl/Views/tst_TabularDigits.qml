import QtQuick
import QtTest
import Ulvano.StreamControl
import Ulvano.Testing

// The readouts of a changing figure keep their width on a desktop whose font has digits of
// different widths. The font is made the application's before anything here uses the text
// styles, so the styles meet it as they would meet the desktop's.
Item {
    id: scene
    width: 440
    height: 600

    Loader {
        id: card
        anchors.fill: parent
        active: false
        sourceComponent: CodecQualityControlCard {
            viewModel: Fixture.viewModel
        }
    }

    FontMetrics {
        id: metrics
    }

    TestCase {
        name: "TabularDigits"
        when: windowShown

        function digitWidths(font) {
            metrics.font = font
            const widths = []
            for (let digit = 0; digit < 10; ++digit)
                widths.push(metrics.advanceWidth(String(digit)))
            return widths
        }

        function test_readoutsHaveDigitsOfEqualWidthWhereTheFontsDoNot() {
            const family = Fixture.useFontWithUnevenDigits()
            verify(family !== "", "the test font did not load")
            // The desktop's font as the styles see it: "1" narrower than "0".
            const plain = digitWidths(Qt.font({ pixelSize: 12, weight: Font.Bold }))
            verify(plain[1] < plain[0], "the test font's digits are even: " + plain)

            card.active = true
            tryVerify(() => card.status === Loader.Ready)
            for (const codec of ["High", "JPEG"]) {
                Fixture.viewModel.selectedVideoCodec = codec
                const name = codec === "JPEG" ? "jpegQualityText" : "bitrateText"
                let readout = null
                tryVerify(() => (readout = findChild(card.item, name)) !== null, 5000, name)
                const widths = digitWidths(readout.font)
                for (let digit = 1; digit < 10; ++digit)
                    compare(widths[digit], widths[0], name + " digit " + digit)
            }
        }
    }
}
