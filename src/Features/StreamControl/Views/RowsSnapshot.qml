import QtQuick
import Ulvano.StreamControl.ViewModels

// The rows of an id-keyed list as plain values, for what needs the whole list at once (a menu's
// entries). Read again whenever the list changes, in place or not; replaced only when a value of
// these roles changed. A menu built from it makes one item per row: a change of another role
// (a media card's picture arriving, an item turned) must not build a 600-item menu anew, once
// per picture, while a large library loads.
QtObject {
    id: snapshot

    property IdKeyedListModel model
    property list<string> roles
    property var rows: []

    function read(): var {
        const result = []
        if (!model)
            return result
        for (let row = 0; row < model.count; ++row) {
            const values = {}
            for (const role of roles)
                values[role] = model.valueAt(row, role)
            result.push(values)
        }
        return result
    }
    function refresh() {
        const next = read()
        if (JSON.stringify(next) !== JSON.stringify(rows))
            rows = next
    }

    onModelChanged: refresh()
    onRolesChanged: refresh()
    Component.onCompleted: refresh()

    property Connections watcher: Connections {
        target: snapshot.model
        function onDataChanged() { snapshot.refresh() }
        function onRowsInserted() { snapshot.refresh() }
        function onRowsRemoved() { snapshot.refresh() }
        function onRowsMoved() { snapshot.refresh() }
        function onModelReset() { snapshot.refresh() }
    }
}
