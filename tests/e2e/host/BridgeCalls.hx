// The movie of the bridge's end-to-end test: calls with names the host knows by their text and
// names it does not, reporting each answer; "xRecStart" records for a second, "RecStop" ends it.
// Then it waits for /e2e/close.xml to say "go" and ends with "CloseWinExe".
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.external.ExternalInterface;
import flash.net.URLLoader;
import flash.net.URLRequest;

class BridgeCalls {
    static var seq = 0;

    static function main() {
        call("hello");
        call("getWelcome");
        call("old.getWelcome");
        call("xRecStart");
        haxe.Timer.delay(function() {
            call("RecStop");
            report("calls", "done");
            waitForClose();
        }, 1000);
    }

    static function call(name:String) {
        var value:Dynamic = ExternalInterface.call(name, "arg");
        report(StringTools.replace(name, ".", "_"), value == null ? null : Std.string(value));
    }

    static function report(name:String, value:String) {
        var hex = haxe.io.Bytes.ofString(value == null ? "null" : "s:" + value).toHex();
        var loader = new URLLoader();
        loader.addEventListener(IOErrorEvent.IO_ERROR, function(_) {});
        loader.load(new URLRequest("/e2e/r/" + (seq++) + "-" + name + "-" + hex + ".txt"));
    }

    static function waitForClose() {
        var loader = new URLLoader();
        loader.addEventListener(Event.COMPLETE, function(_) {
            if (Std.string(loader.data).indexOf("go") >= 0) ExternalInterface.call("CloseWinExe");
            else haxe.Timer.delay(waitForClose, 250);
        });
        loader.addEventListener(IOErrorEvent.IO_ERROR, function(_) haxe.Timer.delay(waitForClose, 250));
        loader.load(new URLRequest("/e2e/close.xml"));
    }
}
