.pragma library

// Finds what under `root` draws through a layer effect: the software scene graph, which every
// machine without a GPU uses, draws neither the effect nor the item under it, so such an item
// is missing there (Material's elevation on buttons, dialogs and switch knobs is one). Call it
// while the software scene graph draws: an effect that turns itself off there is not counted.
// Each finding is one line naming the item.
function effectLayers(root) {
    const found = []
    visit(root, found)
    return found
}

function visit(item, found) {
    if (!item || !item.visible || item.opacity === 0)
        return
    if (item.layer !== undefined && item.layer.enabled && item.layer.effect !== null)
        found.push(describe(item))
    // A control's background is one of its children; a popup's items hang from its popup item.
    for (let i = 0; i < item.children.length; ++i)
        visit(item.children[i], found)
}

function describe(item) {
    let path = String(item)
    for (let holder = item.parent; holder !== null; holder = holder.parent) {
        if (holder.objectName && holder.objectName.length > 0) {
            path += " in " + holder.objectName
            break
        }
        if (holder.text !== undefined && String(holder.text).length > 0) {
            path += " of \"" + holder.text + "\""
            break
        }
    }
    return path
}
