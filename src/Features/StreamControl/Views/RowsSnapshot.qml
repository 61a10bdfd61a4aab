import QtQuick
import Ulvano.StreamControl.ViewModels

// The rows of an id-keyed list as plain values, for what needs the whole list at once (a menu's
// entries). Read again whenever the list changes, in place or not.
QtObject {
    id: snapshot

    property IdKeyedListModel model
    property list<string> roles
    readonly property var rows: read(revision)

    property int revision: 0

    function read(ignored: int): var {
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

    property Connections watcher: Connections {
        target: snapshot.model
        function onDataChanged() { ++snapshot.revision }
        function onRowsInserted() { ++snapshot.revision }
        function onRowsRemoved() { ++snapshot.revision }
        function onRowsMoved() { ++snapshot.revision }
        function onModelReset() { ++snapshot.revision }
    }
}
