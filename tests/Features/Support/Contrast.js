.pragma library

// How far apart two colours read, as WCAG measures it: 1 (the same) to 21 (black on white).
// Text wants 4.5 (3 when large), a control's edge or mark 3. Both colours are opaque.
function contrast(a, b) {
    const la = luminance(a), lb = luminance(b)
    return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
}

// `top` (with its opacity) painted over the opaque `bottom`: the opaque colour one sees.
function over(top, bottom) {
    const mix = (t, b) => top.a * t + (1 - top.a) * b
    return Qt.rgba(mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), 1)
}

// The relative luminance of an opaque sRGB colour.
function luminance(c) {
    const channel = v => v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
}
