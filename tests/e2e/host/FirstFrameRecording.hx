// A lesson that records from its first frame: "RecStart" at once, "RecStop" when its own 3000 ms
// timer fires; it reports the time between the two calls by the wall clock, then waits for
// /e2e/close.xml to say "go" and ends with "CloseWinExe".
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.events.TimerEvent;
import flash.external.ExternalInterface;
import flash.net.URLLoader;
import flash.net.URLRequest;
import flash.utils.Timer;

class FirstFrameRecording {
    static var seq = 0;

    static function main() {
        var started = Date.now().getTime();
        ExternalInterface.call("RecStart");
        var timer = new Timer(3000, 1);
        timer.addEventListener(TimerEvent.TIMER, function(_) {
            ExternalInterface.call("RecStop");
            report("stopped", Std.string(Date.now().getTime() - started));
            waitForClose();
        });
        timer.start();
    }

    static function report(name:String, value:String) {
        var hex = haxe.io.Bytes.ofString("s:" + value).toHex();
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
