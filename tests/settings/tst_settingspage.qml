import QtQuick
import QtTest
import Quillfen
import "../pages/helpers.js" as H

// The settings page over a list of the test's, the backend double and real files.
TestCase {
    id: testCase
    name: "SettingsPage"
    when: windowShown
    visible: true // to take the clicks
    width: 400
    height: 700

    property var page
    readonly property var seeded: [["127.0.0.1", 3128, "alive", "ok"], ["localhost", 8080, "dead", ""]]

    ProxyListModel { id: proxies }
    Component {
        id: pageComponent
        SettingsPage { width: 400; height: 700; proxyModel: proxies }
    }
    SignalSpy { id: urlChanges; target: proxyTest; signalName: "targetUrlChanged" }
    Component { id: markupText; Text {} }

    function init() {
        proxies.clear()
        seeded.forEach(function(r) { proxies.append({ host: r[0], port: r[1], status: r[2], response: r[3] }) })
        page = createTemporaryObject(pageComponent, testCase)
        waitForRendering(page)
        proxyTest.reset() // after the page has bound to the backend, so no call of its is recorded
        urlChanges.clear()
        logTap.take()
    }

    function field(name, row) {
        if (row === undefined)
            return findChild(page, name)
        var list = findChild(page, "listView")
        waitForItemPolished(list) // the rows' delegates come with the list's next polish
        return findChild(list.itemAtIndex(row), name)
    }

    function typeInto(item, text) {
        item.forceActiveFocus()
        item.selectAll()
        for (var i = 0; i < text.length; i++)
            keyClick(text[i])
    }

    // Accepts a dialog of the page as if the user had picked fileName.
    function accept(dialogName, fileName) {
        var dialog = findChild(page, dialogName)
        dialog.selectedFile = files.dir + "/" + fileName
        dialog.accepted()
    }

    function cancelled() { return proxyTest.calls.indexOf("cancelAll") >= 0 }

    function details(row) {
        var r = proxies.get(row)
        return [r.host, r.port, r.type, r.user, r.password]
    }

    function test_targetUrlFollowsEveryKeystroke() {
        var target = field("targetField")
        compare(target.placeholderText, proxyTest.targetUrl, "the placeholder is the backend's default")
        target.forceActiveFocus()
        target.selectAll()
        keyClick(Qt.Key_Delete)
        var typed = "http://127.0.0.1:9/x"
        for (var i = 0; i < typed.length; i++) {
            keyClick(typed[i])
            compare(proxyTest.targetUrl, typed.substring(0, i + 1))
        }
        compare(urlChanges.count, typed.length + 1, "one change a keystroke, no echo")
    }

    function test_timeoutBelowMinimumIgnored() {
        var timeout = field("timeoutField")
        typeInto(timeout, "999")
        keyClick(Qt.Key_Return)
        field("targetField").forceActiveFocus()
        compare(proxyTest.timeoutMs, 15000)
        typeInto(timeout, "20000")
        keyClick(Qt.Key_Return)
        compare(proxyTest.timeoutMs, 20000)
    }

    function test_rowEditor() {
        var port = field("portField", 0)
        typeInto(port, "0")
        keyClick(Qt.Key_Return)
        field("hostField", 1).forceActiveFocus()
        compare(proxies.get(0).port, 3128)
        typeInto(port, "8080")
        keyClick(Qt.Key_Return)
        compare(proxies.get(0).port, 8080)
        typeInto(field("hostField", 1), " h ")
        keyClick(Qt.Key_Return)
        mouseClick(field("removeButton", 0))
        compare(H.rowsOf(proxies), [[" h ", 8080, "dead", ""]])
    }

    function test_addCancelsRun() {
        mouseClick(field("addButton"))
        compare(H.rowsOf(proxies), seeded.concat([["127.0.0.1", 3128, "unknown", ""]]))
        compare(proxyTest.calls, ["cancelAll"])
    }

    function test_exportThenImport() {
        accept("saveDialog", "round trip.json")
        proxies.setProperty(0, "host", "edited")
        proxies.remove(1)
        accept("loadDialog", "round trip.json")
        compare(H.rowsOf(proxies), [["127.0.0.1", 3128, "unknown", ""], ["localhost", 8080, "unknown", ""]])
        compare(logTap.take(), [])
        verify(cancelled())
    }

    // A file (text, one byte a character, then unit count times, then tail) whose
    // every element can be read replaces the list, each member a row cannot hold
    // as it is made a text host or a numeric port (0 when there is none), and
    // cancels the run. Any other file changes nothing, leaves the run alone and
    // logs one line; an empty one logs nothing.
    function test_import_data() {
        var parse = "Ошибка парсинга JSON: ", entry = "{\"host\":\"127.0.0.9\",\"port\":1},"
        var lines = "Ни одного прокси в тексте"
        return [
            { tag: "plain-text lines", text: "\xef\xbb\xbf# list\r\n127.0.0.9:1\r\nsocks5://u:p@127.0.0.8:2\nnot a proxy\n127.0.0.9:1\n",
              rows: [["127.0.0.9", 1], ["127.0.0.8", 2]], message: "Imported 2 proxies, 1 lines skipped" },
            { tag: "lines, the first an IPv6 address", text: "[::1]:8080\n127.0.0.9:1\n", rows: [["::1", 8080], ["127.0.0.9", 1]],
              message: "Imported 2 proxies, 0 lines skipped" },
            { tag: "no line reads", text: "not a proxy\n# note\n127.0.0.1:0", logged: lines, message: "Imported 0 proxies, 2 lines skipped" },
            { tag: "unknown type", text: "[{\"host\": \"h\", \"port\": 1}, {\"host\": \"h\", \"port\": 1, \"type\": \"socks9\"}]", logged: parse },
            { tag: "member order and extras", text: "[{\"port\": 1080, \"note\": 1, \"host\": \"localhost\"}]", rows: [["localhost", 1080]] },
            { tag: "odd members", text: "[{\"port\": \"8080\"}, {\"host\": 5, \"port\": true}, 7]", rows: [["", 8080], ["5", 0], ["", 0]] },
            { tag: "empty list", text: "[]", rows: [] },
            { tag: "invalid UTF-8 in a host", text: "[{\"host\": \"a\xffb\xc3\", \"port\": 1}]", rows: [["a\ufffdb\ufffd", 1]] },
            { tag: "not JSON", text: "[{\"host\": \"127.0.0.9\"", logged: parse },
            { tag: "JSON object", text: "{\"host\": \"127.0.0.9\", \"port\": 1}", logged: lines, message: "Imported 0 proxies, 1 lines skipped" },
            { tag: "null element", text: "[{\"host\": \"127.0.0.9\", \"port\": 1}, null]", logged: parse },
            { tag: "JSON string", text: "\"127.0.0.9\"", logged: lines, message: "Imported 0 proxies, 1 lines skipped" },
            { tag: "JSON null", text: "null", logged: lines, message: "Imported 0 proxies, 1 lines skipped" },
            { tag: "empty file", text: "" },
            { tag: "invalid UTF-8", text: "[\x80\xc3]", logged: parse },
            { tag: "nested 100000 arrays", text: "", unit: "[", count: 100000, logged: parse },
            { tag: "nested 100000 objects", text: "", unit: "{\"a\":", count: 100000, logged: lines, message: "Imported 0 proxies, 1 lines skipped" },
            { tag: "100 MB list", text: "[", unit: entry, count: 3400000, tail: "[]]", logged: "Не удалось прочитать файл: " }
        ]
    }

    function test_import(data) {
        verify(files.write(files.dir + "/import.json", data.text, data.unit || "", data.count || 0, data.tail || ""))
        accept("loadDialog", "import.json")
        var lines = logTap.take()
        var rows = data.rows ? data.rows.map(function(r) { return r.concat(["unknown", ""]) }) : seeded
        compare(H.rowsOf(proxies), rows)
        compare(cancelled(), data.rows !== undefined, "the run is cancelled only when the list is replaced")
        compare(lines.length, data.logged ? 1 : 0, lines.join("\n"))
        if (data.logged)
            verify(lines[0].startsWith(data.logged), lines[0])
        var message = findChild(page, "message")
        compare(message.shown ? message.text : "", data.message || "")
    }

    // Exactly JSON.stringify(data, null, 4), type and credentials only when
    // not the default, so a plain list is written as it always was.
    function test_export() {
        proxies.append({ host: "127.0.0.5", port: 1080, type: "socks5", user: "u", password: "p:w", status: "alive", response: "" })
        proxies.append({ host: "127.0.0.6", port: 1081, type: "socks4", user: "", password: "", status: "dead", response: "" })
        accept("saveDialog", "export.json")
        compare(proxyTest.loadFromFile(files.dir + "/export.json"), JSON.stringify([{ host: "127.0.0.1", port: 3128 }, { host: "localhost", port: 8080 },
            { host: "127.0.0.5", port: 1080, type: "socks5", user: "u", password: "p:w" }, { host: "127.0.0.6", port: 1081, type: "socks4" }], null, 4))
        proxies.clear()
        accept("loadDialog", "export.json")
        compare([details(2), details(3)], [["127.0.0.5", 1080, "socks5", "u", "p:w"], ["127.0.0.6", 1081, "socks4", "", ""]])
        proxies.clear()
        accept("saveDialog", "export.json")
        compare(proxyTest.loadFromFile(files.dir + "/export.json"), "[]")
    }

    // Copy working and Export working write the alive rows as lines; pasted
    // into an empty list they give the same proxies. Paste (button or Ctrl+V
    // outside a text field) adds what the list does not hold yet.
    function test_workingOutPasteIn_data() {
        return [{ tag: "Paste button", paste: function() { mouseClick(field("pasteButton")) } },
                { tag: "Ctrl+V", paste: function() { field("addButton").forceActiveFocus(); keyClick(Qt.Key_V, Qt.ControlModifier) } }]
    }

    function test_workingOutPasteIn(data) {
        proxies.append({ host: "::1", port: 1080, type: "socks5", user: "u@x", password: "p w", status: "alive", response: "" })
        var lines = "127.0.0.1:3128\nsocks5://u%40x:p%20w@[::1]:1080\n"
        mouseClick(field("copyWorkingButton"))
        compare(ProxyLines.clipboardText(), lines)
        compare(findChild(page, "message").text, "Copied 2 working proxies")
        accept("saveWorkingDialog", "working.txt")
        compare(proxyTest.loadFromFile(files.dir + "/working.txt"), lines)

        proxies.clear()
        proxies.append({ host: "127.0.0.1", port: 3128, type: "http", user: "", password: "", status: "dead", response: "" })
        ProxyLines.setClipboardText(lines + "nope\n")
        data.paste()
        compare(proxies.count, 2)
        compare(details(1), ["::1", 1080, "socks5", "u@x", "p w"])
        compare(findChild(page, "message").text, "Imported 1 proxies, 1 lines skipped")
        verify(cancelled())

        field("hostField", 0).forceActiveFocus()
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(proxies.count, 2, "Ctrl+V in a text field pastes into the field")
    }

    // A user name from a file is shown as its characters: no image it names is fetched.
    function test_userNameIsShownLiterally() {
        var base = "http://127.0.0.1:" + recorder.port
        proxies.append({ host: "127.0.0.1", port: 1, type: "socks5", user: "<img src=\"" + base + "/user.png\">",
                         password: "p", status: "unknown", response: "" })
        verify(field("typeBadge", 2).visible)
        waitForRendering(page)
        // Once a markup Text's own fetch is in, any fetch by the page would be in too.
        createTemporaryObject(markupText, testCase, { text: "<img src=\"" + base + "/control.png\">" })
        tryVerify(function() { return recorder.requests.join().indexOf("/control.png") >= 0 }, 20000, "no control fetch")
        wait(200)
        compare(recorder.requests.filter(function(r) { return r.indexOf("/user.png") >= 0 }), [])
    }

    // The host field shows type and credentials while it is edited and takes
    // a whole entry; one that does not read leaves the row as it was.
    function test_hostFieldTakesWholeEntry_data() {
        return [
            { tag: "type, credentials, port", typed: "socks5://u:p%40@127.0.0.5:1080", row: ["127.0.0.5", 1080, "socks5", "u", "p@"] },
            { tag: "credentials, port and type kept", typed: "user:pw@127.0.0.6", row: ["127.0.0.6", 8080, "socks4", "user", "pw"] },
            { tag: "hidden password kept", hostOnly: true, typed: "127.0.0.8", row: ["127.0.0.8", 8080, "socks4", "v", "w"] },
            { tag: "back to plain", typed: "127.0.0.7", row: ["127.0.0.7", 8080, "http", "", ""] },
            { tag: "does not read", typed: "socks5://bad host", row: ["localhost", 8080, "socks4", "v", "w"] }
        ]
    }

    function test_hostFieldTakesWholeEntry(data) {
        proxies.set(1, { type: "socks4", user: "v", password: "w" })
        var host = field("hostField", 1)
        compare([field("typeBadge", 0).visible, field("typeBadge", 1).visible], [false, true])
        host.forceActiveFocus()
        compare(host.text, "socks4://v:\u2022\u2022\u2022\u2022\u2022\u2022@localhost") // the password stays hidden
        if (data.hostOnly) { // the rest as shown, the hidden password included
            host.select(host.text.indexOf("@") + 1, host.text.length)
            data.typed.split("").forEach(function(c) { keyClick(c) })
        } else {
            typeInto(host, data.typed)
        }
        keyClick(Qt.Key_Return)
        compare(details(1), data.row)
    }

    // Every control is reached with Tab and has a name; Return and Space press
    // the focused button.
    function test_keyboard_data() {
        return [{ tag: "Return", key: Qt.Key_Return }, { tag: "Space", key: Qt.Key_Space }]
    }

    function test_keyboard(data) {
        var names = []
        field("targetField").forceActiveFocus()
        for (var item = field("targetField"); names.length < 20 && item.objectName !== "addButton"; item = page.Window.activeFocusItem) {
            names.push(item.Accessible.name)
            keyClick(Qt.Key_Tab)
        }
        compare(names, ["Target URL", "Обходить кеш (добавлять метку времени)", "Time-out", "Expected text",
                        "Host", "Port", "Remove", "Host", "Port", "Remove"])
        keyClick(data.key)
        compare(proxies.count, 3)
    }

    function test_expectedTextAndMessage() {
        typeInto(field("expectedField"), "ok")
        compare(proxyTest.expectedText, "ok")
        page.showMessage("note")
        tryCompare(findChild(page, "message"), "visible", true)
        tryCompare(findChild(page, "message"), "visible", false, 5000, "the message goes away by itself")
    }

    // 100,000 entries as Export writes them; the page goes on working with them.
    function test_importLargeList() {
        function entry(host, port) { return "    {\n        \"host\": \"" + host + "\",\n        \"port\": " + port + "\n    }" }
        verify(files.write(files.dir + "/large.json", "[\n" + entry("first", 1) + ",\n", entry("127.0.0.1", 3128) + ",\n", 99998,
                           entry("last", 65535) + "\n]"))
        accept("loadDialog", "large.json")
        compare(logTap.take(), [])
        verify(cancelled())
        compare(proxies.count, 100000)
        compare([proxies.get(0).host, proxies.get(0).port, proxies.get(0).status], ["first", 1, "unknown"])

        var list = findChild(page, "listView")
        list.positionViewAtEnd()
        var last = null
        tryVerify(function() { last = list.itemAtIndex(99999); return last !== null })
        compare(findChild(last, "hostField").text, "last")
        mouseClick(findChild(last, "removeButton"))
        compare(proxies.count, 99999)
    }
}
