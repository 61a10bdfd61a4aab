.pragma library

// Finds the texts under `root` that a user cannot read whole: cut short (elided, or more lines
// than allowed), wider than the place their layout gives them, or painted past a card, a
// control or the root that holds them. A name cut in the middle whose whole text is in a tool tip
// (its own, or its control's) may be cut. Each problem is one line naming the text.
function problems(root) {
    const found = []
    visit(root, root, found)
    return found
}

// The problems once the layouts have settled: each layout applies a change of size at its next
// polish, and a wrapped line can need a few of them. `settle` asks for a frame and waits for it.
function settledProblems(root, settle) {
    let found = problems(root)
    for (let round = 0; round < 20 && found.length > 0; ++round) {
        settle()
        found = problems(root)
    }
    return found
}

function isText(item) {
    return item.truncated !== undefined && item.elide !== undefined && item.contentWidth !== undefined
            && item.lineCount !== undefined
}

// What scrolls shows its content by scrolling: a text inside it is checked against what lies
// inside the scrolling content only.
function isScroller(item) {
    return item.flickableDirection !== undefined || item.effectiveScrollBarWidth !== undefined
}

// A card (a rounded rectangle) or a control: a text must stay inside it.
function isFrame(item) {
    return (item.radius !== undefined && item.border !== undefined)
            || (item.contentItem !== undefined && item.padding !== undefined)
}

function visit(root, item, found) {
    if (!item.visible || item.opacity === 0)
        return
    if (isText(item) && item.text.length > 0)
        check(root, item, found)
    for (let i = 0; i < item.children.length; ++i)
        visit(root, item.children[i], found)
}

// Where the text's glyphs are, in its own coordinates.
function paintedRect(text) {
    const innerWidth = text.width - text.leftPadding - text.rightPadding
    const innerHeight = text.height - text.topPadding - text.bottomPadding
    let x = text.leftPadding
    let y = text.topPadding
    const h = text.effectiveHorizontalAlignment
    if (h & Qt.AlignHCenter)
        x += (innerWidth - text.contentWidth) / 2
    else if (h & Qt.AlignRight)
        x += innerWidth - text.contentWidth
    const v = text.verticalAlignment
    if (v & Qt.AlignVCenter)
        y += (innerHeight - text.contentHeight) / 2
    else if (v & Qt.AlignBottom)
        y += innerHeight - text.contentHeight
    return { x: x, y: y, width: text.contentWidth, height: text.contentHeight }
}

function isToolTip(object) {
    return object !== null && object.delay !== undefined && object.timeout !== undefined
            && object.text !== undefined
}

// A control's label or a name: the text is cut in the middle (or, wrapped, after its last line)
// and a tool tip of the text or of the control it labels holds it whole.
function wholeInToolTip(text) {
    // Text.ElideMiddle and Text.NoWrap: a library script sees no QML types.
    const elideMiddle = 2, noWrap = 0
    const cutInTheMiddle = text.elide === elideMiddle
    const cutAfterLastLine = text.maximumLineCount > 1 && text.wrapMode !== noWrap
    if (!cutInTheMiddle && !cutAfterLastLine)
        return false
    for (let holder = text; holder !== null; holder = holder.parent) {
        const held = holder.data
        for (let i = 0; held !== undefined && i < held.length; ++i)
            if (isToolTip(held[i]) && held[i].text === text.text)
                return true
        if (holder !== text && isFrame(holder))
            return false
    }
    return false
}

function describe(text) {
    return "\"" + text.text + "\"" + (text.objectName.length > 0 ? " (" + text.objectName + ")" : "")
}

function check(root, text, found) {
    const whole = wholeInToolTip(text)
    if (text.truncated && !whole) {
        found.push(describe(text) + " is cut short: " + text.lineCount + " line(s) in " + text.width + " px")
        return
    }
    const tolerance = 1
    const innerWidth = text.width - text.leftPadding - text.rightPadding
    if (text.contentWidth > innerWidth + tolerance && !whole) {
        found.push(describe(text) + " needs " + Math.ceil(text.contentWidth) + " px but has " + innerWidth)
        return
    }
    const rect = paintedRect(text)
    for (let holder = text.parent; holder !== null; holder = holder.parent) {
        if (isScroller(holder))
            return
        // Something raised above its siblings floats over its parent (a tool tip).
        if (holder.z > 0 && holder !== root && isFrame(holder)) {
            if (!inside(text, rect, holder, tolerance))
                found.push(describe(text) + " runs past " + holder + " that floats it")
            return
        }
        if ((isFrame(holder) || holder === root) && !inside(text, rect, holder, tolerance)) {
            const mapped = text.mapToItem(holder, rect.x, rect.y, rect.width, rect.height)
            found.push(describe(text) + " runs past " + (holder.objectName || String(holder)) + ": at "
                       + Math.round(mapped.x) + "," + Math.round(mapped.y) + " size "
                       + Math.round(mapped.width) + "x" + Math.round(mapped.height) + " in "
                       + Math.round(holder.width) + "x" + Math.round(holder.height))
            return
        }
        if (holder === root)
            return
    }
}

function inside(text, rect, holder, tolerance) {
    const mapped = text.mapToItem(holder, rect.x, rect.y, rect.width, rect.height)
    return mapped.x >= -tolerance && mapped.y >= -tolerance
            && mapped.x + mapped.width <= holder.width + tolerance
            && mapped.y + mapped.height <= holder.height + tolerance
}
