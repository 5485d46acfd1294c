import QtQuick
import QtTest
import "helpers.js" as H

// The main window over a settings store that each case lays down afresh.
TestCase {
    name: "Window"
    when: windowShown
    readonly property string oneProxy: "[{\"host\":\"127.0.0.11\",\"port\":8080}]"
    property var win

    // A store of loopback settings: the list as stored, and the time-out.
    function ini(list, timeout) {
        return "[ProxyConfig]\nsavedProxies=\"" + list.replace(/\\/g, "\\\\").replace(/"/g, "\\\"")
            + "\"\nsavedTargetUrl=http://127.0.0.1:9/t\nsavedTimeoutMs=" + timeout + "\n"
    }
    function open() { verify(win = Qt.createComponent("qrc:/qt/qml/Quillfen/main.qml").createObject(null)) }
    // As the user closes it, which saves nothing; destroying it then flushes what its settings object still holds.
    function close() { win.close(); win.destroy(); wait(50) }
    function proxyModel() { return Array.prototype.find.call(win.contentItem.data, function(o) { return String(o).indexOf("ProxyListModel") === 0 }) }
    // The page at depth, once the splash has given way to the grid.
    function page(depth) {
        var stack = Array.prototype.find.call(win.contentItem.data, function(o) { return o.depth !== undefined && o.currentItem !== undefined })
        tryVerify(function() { return stack.depth === depth && !stack.busy && stack.currentItem.timeout === undefined }, 15000)
        return stack.currentItem
    }

    // Start-up: a time-out outside 1000 to 60000 gives way to 15000; a list that cannot be read gives the
    // twenty defaults after whatever was read, saved at once; one that reads stays as it was stored, and
    // starting and closing leave its file alone.
    function test_startUp_data() {
        var unset = { url: "https://quillfen.example.net/test.php", timeout: 15000, rows: [], defaults: true }
        return [Object.assign({ tag: "empty store", bytes: null }, unset),
                Object.assign({ tag: "file of garbage", bytes: "\x00\xff\xfe\x80\x81[[[[\n=\n\xc3\x28\n" }, unset),
                { tag: "list with a null element", list: "[{\"host\":\"127.0.0.11\",\"port\":8080},null]", defaults: true },
                { tag: "list a JSON string", list: "\"ab\"", rows: [] },
                { tag: "time-out 1000", timeoutStored: 1000, timeout: 1000 },
                { tag: "time-out 60001", timeoutStored: 60001, timeout: 15000 }]
    }
    function test_startUp(data) {
        var defaults = Array.from({ length: data.defaults ? 20 : 0 }, function(_, i) { return ["192.168.1." + (i + 1), 3128, "unknown", ""] })
        var rows = (data.rows || [["127.0.0.11", 8080, "unknown", ""]]).concat(defaults)
        env.freshStore(data.bytes !== undefined ? data.bytes : ini(data.list || oneProxy, data.timeoutStored || 2000))
        var stamp = env.storeStamp()
        open()
        compare([H.rowsOf(proxyModel()), proxyTest.targetUrl, proxyTest.timeoutMs, page(1).sampleList],
                [rows, data.url || "http://127.0.0.1:9/t", data.timeout || 2000, rows.length === 20])
        proxyModel().append({ host: "127.0.0.12", port: 1 }) // for the close to save, if it did
        close()
        if (!data.defaults) // nothing changed by the user: the store keeps its bytes and its time
            compare(env.storeStamp(), stamp)
        compare(env.stored("savedProxies"), data.defaults ? JSON.stringify(rows.map(function(r) { return { host: r[0], port: r[1] } })) : data.list || oneProxy)
    }

    // A list dropped on the grid opens the settings page, which asks and imports it. Back or closing the window
    // from there, and nothing before, saves the list and the six settings, in a store readable by its owner alone
    // once it holds a password; closing also keeps the window's place and size.
    function test_dropEditBack_data() { return [{ tag: "Back", back: true }, { tag: "window closed" }] }
    function test_dropEditBack(data) {
        env.freshStore(ini(oneProxy, 2000))
        open()
        page(1)
        verify(proxyTest.saveToFile(env.dir + "/dropped.txt", "socks5://u:p@127.0.0.12:1080\n127.0.0.13:8080\n"))
        win.importDropped(env.dir + "/dropped.txt")
        var settings = page(2)
        mouseClick(H.findButton(findChild(settings, "importChoice").contentItem, "Replace list"))
        findChild(settings, "targetField").text = "http://127.0.0.1:9/other.php"
        proxyTest.setAvoidCache(false)
        proxyTest.setTimeoutMs(5000)
        proxyTest.setExpectedText("ok")
        var country = findChild(settings, "countryField"), untyped = findChild(settings, "untypedBox")
        country.forceActiveFocus()
        country.text = env.dir + "/countries.mmdb" // finished by Back or the close
        untyped.currentIndex = 3
        untyped.activated(3)
        wait(700) // the settings object writes what it is given within half a second
        compare([env.stored("savedProxies"), env.storeIsPrivate()], [oneProxy, false], "nothing is saved before Back")
        win.width = 500
        if (data.back) {
            mouseClick(findChild(settings, "backButton"))
            page(1)
        } else close()
        var list = JSON.stringify([{ host: "127.0.0.12", port: 1080, type: "socks5", user: "u", password: "p" }, { host: "127.0.0.13", port: 8080 }])
        var keys = ["savedProxies", "savedTargetUrl", "savedAvoidCache", "savedTimeoutMs", "savedExpectedText", "savedCountryDatabase", "savedUntypedType"]
        tryCompare({ get values() { return keys.map(function(k) { return env.stored(k) }) } }, "values",
                   [list, "http://127.0.0.1:9/other.php", "false", "5000", "ok", env.dir + "/countries.mmdb", "auto"])
        verify(env.storeIsPrivate())
        if (data.back)
            close()
        compare(env.stored("savedWindowWidth"), "500")
    }

    // A password in the target URL makes the store its owner's alone, as one in the list does.
    function test_targetPasswordKeepsStorePrivate() {
        env.freshStore(ini(oneProxy, 2000))
        open()
        proxyTest.setTargetUrl("http://u:secret@127.0.0.1:9/t")
        win.saveModel()
        verify(env.storeIsPrivate())
        close()
        proxyTest.setTargetUrl("http://127.0.0.1:9/t")
    }
}
