import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillfen

Item {
    id: settingsPage

    signal backClicked()
    property var proxyModel
    // The target URL's field, which Back leaves before it saves.
    readonly property alias targetField: fields.targetField

    function commitChanges() {
        proxyTest.setTargetUrl(targetField.text)
        backClicked()
    }

    // Leaves the page as Back does, the field being edited first finished.
    function back() {
        forceActiveFocus()
        commitChanges()
    }

    // Whatever is being edited kept, as Back keeps it, but the page stays
    // (the window is about to close).
    function finishEditing() {
        forceActiveFocus()
        proxyTest.setTargetUrl(targetField.text)
    }

    // "▶ Test" found no target to test: the field, with why.
    function askForTarget() {
        targetField.forceActiveFocus()
        targetField.selectAll()
    }

    function fileName(fileUrl) {
        return decodeURIComponent(String(fileUrl).replace(/^.*[\/\\]/, ""))
    }

    function exportTo(fileUrl) {
        var done = proxyTest.saveToFile(fileUrl, proxyModel.toJson(true), proxyModel.hasCredentials())
        notice.show(done ? "Exported " + edits.plural(proxyModel.count, "proxy", "proxies") + " to " + fileName(fileUrl)
                         : "Could not write " + fileName(fileUrl))
    }

    // Reads the whole file before touching anything: the list is changed only
    // by a file that reads. Import and a dropped file: a list that holds
    // proxies already asks whether to add to it or replace it.
    function openImport(fileUrl) {
        var text = readFile(fileUrl)
        if (text === "")
            return
        if (proxyModel.count === 0)
            return edits.importText(text, false, fileName(fileUrl))
        importChoice.ask(text, fileName(fileUrl), proxyModel.count)
    }

    // Without asking: in place of the list, or after it (append).
    function importFrom(fileUrl, append) {
        var text = readFile(fileUrl)
        if (text !== "")
            edits.importText(text, append === true, fileName(fileUrl))
    }

    function readFile(fileUrl) {
        var text = proxyTest.loadFromFile(fileUrl)
        if (text === "")
            notice.show("Nothing imported: " + fileName(fileUrl) + " is empty or cannot be read")
        return text
    }

    // A name ending in .csv takes the CSV; any other the lines.
    function exportWorkingTo(fileUrl) {
        var lines = proxyModel.workingLines(ListChoices.workingLevel, ListChoices.includeAltered)
        var text = /\.csv$/i.test(String(fileUrl)) ? proxyModel.workingCsv(ListChoices.workingLevel, ListChoices.includeAltered) : lines
        var done = proxyTest.saveToFile(fileUrl, text, proxyModel.hasCredentials(true))
        notice.show(done ? "Exported " + edits.plural(lines === "" ? 0 : lines.split("\n").length - 1, "working proxy", "working proxies")
                           + " to " + fileName(fileUrl) : "Could not write " + fileName(fileUrl))
    }

    function isPlain(row) {
        return (!row.type || row.type === "http") && !row.user && !row.password
    }

    // What the host field shows while it is edited: the whole entry but its
    // port, so that type and credentials can be read and changed in place.
    // The password stays hidden behind a mask; a mask left as it is keeps it.
    readonly property string passwordMask: "\u2022\u2022\u2022\u2022\u2022\u2022"

    function hostText(row) {
        if (isPlain(row))
            return row.host
        var credentials = row.user || row.password
            ? encodeURIComponent(row.user || "") + (row.password ? ":" + passwordMask : "") + "@" : ""
        return (row.type || "http") + "://" + credentials + (row.host.indexOf(":") >= 0 ? "[" + row.host + "]" : row.host)
    }

    // The host field takes a bare host as it always has, or a whole
    // "type://user:password@host[:port]"; a text of that kind that does not
    // read leaves the row as it was.
    function setHostText(index, text) {
        var row = proxyModel.get(index)
        if (text === hostText(row))
            return
        var entry = { host: text }
        if (text.indexOf("://") >= 0 || text.indexOf("@") >= 0) {
            var line = (text.indexOf("://") < 0 ? (row.type || "http") + "://" : "") + text.trim()
            var read = ListTools.parse(line)
            if (read.entries.length !== 1)
                read = ListTools.parse(line + ":" + row.port)
            if (read.entries.length !== 1)
                return
            entry = read.entries[0]
            if (entry.password === passwordMask)
                entry.password = row.password
        }
        var values = { host: entry.host, port: entry.port || row.port, type: entry.type || "http",
                       user: entry.user || "", password: entry.password || "" }
        proxyModel.keepUndo()
        for (var role in values) {
            var now = row[role] === undefined || row[role] === null ? (role === "type" ? "http" : "") : row[role]
            if (role === "host" || values[role] !== now)
                proxyModel.setProperty(index, role, values[role])
        }
    }

    ListEdits {
        id: edits
        model: settingsPage.proxyModel
        onTold: (message) => notice.show(message)
        // The new rows in view, the first of them in the keyboard's hands.
        onAdded: (first, count) => {
            listView.positionViewAtIndex(first, ListView.Contain)
            listView.currentIndex = first
            Qt.callLater(function() { var row = listView.itemAtIndex(first); if (row) row.edit() })
        }
    }

    Shortcut {
        sequences: [StandardKey.Paste]
        context: Qt.ApplicationShortcut // the one window, whether or not a window manager has made it active
        enabled: settingsPage.visible
        onActivated: edits.paste()
    }
    Shortcut {
        sequences: [StandardKey.Undo]
        context: Qt.ApplicationShortcut
        enabled: settingsPage.visible
        onActivated: edits.undo()
    }
    // Escape leaves the page as Back does, from wherever the keyboard is on it.
    Keys.onEscapePressed: back()
    // The first field, once the page is in, unless a click has put the keyboard in one of its controls meanwhile.
    StackView.onActivated: {
        var item = Window.activeFocusItem
        while (item && item !== settingsPage)
            item = item.parent
        if (!item || Window.activeFocusItem === settingsPage)
            targetField.forceActiveFocus()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 15
        spacing: 15

        SettingsFields {
            id: fields
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 8

            Text {
                Layout.fillWidth: true
                text: "Proxy List"
                font.bold: true
                font.pixelSize: 16
                color: "#333333"
            }

            StyledButton {
                objectName: "undoButton"
                text: "Undo"
                enabled: settingsPage.proxyModel.canUndo
                font.pixelSize: 13
                Layout.preferredWidth: implicitWidth
                Layout.preferredHeight: 28
                onClicked: edits.undo()
            }

            StyledButton {
                objectName: "clearButton"
                text: "Clear list"
                font.pixelSize: 13
                Layout.preferredWidth: implicitWidth
                Layout.preferredHeight: 28
                onClicked: edits.clearList()
            }
        }

        ListView {
            id: listView
            objectName: "listView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 10
            model: settingsPage.proxyModel
            Accessible.role: Accessible.List
            Accessible.name: "Proxy List"

            // The list is empty: where proxies come from.
            Text {
                anchors.centerIn: parent
                width: parent.width - 20
                visible: listView.count === 0
                text: "No proxies yet: Add one, paste a list with Ctrl+V, Import a file or drop one here."
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 14
                color: "#666666"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.ignored: !visible
            }

            delegate: ProxyRow {
                id: rowEditor
                x: 4
                width: ListView.view.width - 8
                plain: settingsPage.isPlain(rowEditor.model)
                editText: settingsPage.hostText(rowEditor.model)
                onHostEdited: (text) => settingsPage.setHostText(rowEditor.index, text)
                onPortEdited: (text) => {
                    if (parseInt(text) === rowEditor.port)
                        return
                    settingsPage.proxyModel.keepUndo()
                    settingsPage.proxyModel.setProperty(rowEditor.index, "port", parseInt(text))
                }
                onRemoveClicked: edits.remove(rowEditor.index)
            }
        }

        ListButtons {
            Layout.fillWidth: true
            onAddClicked: edits.add()
            onPasteClicked: edits.paste()
            onImportChosen: (fileUrl) => settingsPage.openImport(fileUrl)
            onExportChosen: (fileUrl) => settingsPage.exportTo(fileUrl)
            onCopyWorkingClicked: edits.copyWorking()
            onExportWorkingChosen: (fileUrl) => settingsPage.exportWorkingTo(fileUrl)
        }

        Button {
            id: backButton
            objectName: "backButton"
            text: "Back"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            Layout.topMargin: 10
            background: Rectangle {
                color: backButton.pressed ? "#1976D2" : "#2196F3"
                radius: 8
                FocusRing { shown: backButton.visualFocus }
            }
            Accessible.onPressAction: Qt.callLater(clicked)
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            contentItem: Text {
                text: backButton.text
                color: "white"
                font.pixelSize: 16
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: settingsPage.back()
        }
    }

    // Goes away by itself, over the list, above the buttons.
    Notice {
        id: notice
        objectName: "message"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 190
    }

    ImportChoice {
        id: importChoice
        onChosen: (append) => edits.importText(text, append, source)
    }
}
