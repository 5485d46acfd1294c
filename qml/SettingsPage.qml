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

    function exportTo(fileUrl) {
        proxyTest.saveToFile(fileUrl, proxyModel.toJson(true), proxyModel.hasCredentials())
    }

    // Reads the whole file before touching anything: the list and a running
    // test are replaced only by a file that reads.
    function importFrom(fileUrl) {
        var text = proxyTest.loadFromFile(fileUrl)
        if (text !== "")
            importLines(text, false)
    }

    // A proxy list JSON, or plain-text proxies one a line: they replace the
    // list (Import) or follow it, each proxy the list holds already left out
    // (Paste). Text that does not read changes nothing.
    function importLines(text, append) {
        var read = proxyModel.importText(text, append)
        if (read.json && read.error !== "") {
            console.log("Ошибка парсинга JSON:", read.error)
            showMessage("Nothing imported: " + read.error)
            return
        }
        if (!read.json)
            showMessage("Imported " + read.imported + " proxies, " + read.skipped + " lines skipped")
        if (read.error !== "")
            console.log("Ни одного прокси в тексте, строк пропущено:", read.skipped)
        if (read.changed)
            proxyTest.cancelAll()
    }

    function pasteProxies() {
        var text = ListTools.clipboardText()
        if (text !== "")
            importLines(text, true)
    }

    function copyWorking() {
        var lines = proxyModel.workingLines()
        ListTools.setClipboardText(lines, proxyModel.hasCredentials(true))
        showMessage("Copied " + (lines.split("\n").length - 1) + " working proxies")
    }

    function exportWorkingTo(fileUrl) {
        proxyTest.saveToFile(fileUrl, proxyModel.workingLines(), proxyModel.hasCredentials(true))
    }

    function isPlain(row) {
        return (!row.type || row.type === "http") && !row.user && !row.password
    }

    function showMessage(text) {
        message.text = text
        message.shown = true
        messageTimer.restart()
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
        for (var role in values) {
            var now = row[role] === undefined || row[role] === null ? (role === "type" ? "http" : "") : row[role]
            if (role === "host" || values[role] !== now)
                proxyModel.setProperty(index, role, values[role])
        }
    }

    Shortcut {
        sequences: [StandardKey.Paste]
        enabled: settingsPage.visible
        onActivated: settingsPage.pasteProxies()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 15
        spacing: 15

        SettingsFields {
            id: fields
            Layout.fillWidth: true
        }

        Text {
            text: "Proxy List"
            font.bold: true
            font.pixelSize: 16
            color: "#333333"
            Layout.topMargin: 10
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

            delegate: ProxyRow {
                id: rowEditor
                width: ListView.view.width
                plain: settingsPage.isPlain(rowEditor.model)
                editText: settingsPage.hostText(rowEditor.model)
                onHostEdited: (text) => settingsPage.setHostText(rowEditor.index, text)
                onPortEdited: (text) => settingsPage.proxyModel.setProperty(rowEditor.index, "port", parseInt(text))
                onRemoveClicked: settingsPage.proxyModel.remove(rowEditor.index)
            }
        }

        ListButtons {
            Layout.fillWidth: true
            onAddClicked: {
                proxyTest.cancelAll()
                settingsPage.proxyModel.append({ host: "127.0.0.1", port: 3128, type: "http", user: "", password: "",
                                                 status: "unknown", response: "" })
            }
            onPasteClicked: settingsPage.pasteProxies()
            onImportChosen: (fileUrl) => settingsPage.importFrom(fileUrl)
            onExportChosen: (fileUrl) => settingsPage.exportTo(fileUrl)
            onCopyWorkingClicked: settingsPage.copyWorking()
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
                border.color: "#0D47A1"
                border.width: backButton.visualFocus ? 2 : 0
                radius: 8
            }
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
            onClicked: {
                settingsPage.targetField.focus = false
                settingsPage.commitChanges()
            }
        }
    }

    // Goes away by itself, over the list, above the buttons.
    Rectangle {
        id: message
        objectName: "message"
        property alias text: messageText.text
        property bool shown: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 190
        width: Math.min(messageText.implicitWidth + 24, parent.width - 30)
        height: messageText.implicitHeight + 16
        radius: 8
        color: "#37474F"
        border.color: "#263238"
        opacity: shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
        Accessible.ignored: !visible

        Text {
            id: messageText
            textFormat: Text.PlainText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, message.parent.width - 54)
            color: "#FFFFFF"
            font.pixelSize: 13
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        Timer {
            id: messageTimer
            interval: 3000
            onTriggered: message.shown = false
        }
    }
}
