#pragma once

namespace ulvano {

// Lets a control of the Qt Quick Controls speak to screen readers under the role its screen
// gives it. This Qt reports a control's built-in role (push button, list item) on the
// accessibility bus whatever Accessible.role says, and there is no way to change that from QML.
// A control that declares `readonly property int accessibleRole: Accessible.PageTab` (or any
// other role) is instead shown on the bus under that role, with the name, description and
// states of its Accessible attached properties, and one "Press" action, which calls its
// accessiblePressAction() function when it has one and emits Accessible.pressAction otherwise.
// Its name says what its labels say: it lists no labels, only the controls inside it (the
// rotate and delete buttons on a media card). A radio button or check box that declares
// `readonly property bool accessibleChecked` is checkable and checked while that holds (a
// button would report its own unchecked state); bind Accessible.checked to accessibleChecked
// so that a change is announced, and announced after the state it reads has changed.
//
// Also lets AccessibleVeil hide what it holds. Call once, before the first window loads.
void installAccessibleInterfaces();

}  // namespace ulvano
