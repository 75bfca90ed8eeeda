// The movie of the player's end-to-end test: what a lesson of the Flash 8-10 era takes from its
// player. In its first frame it counts its starts in two shared objects, one flushed and one
// left to the player to write at the end, and sets a 3000 ms timer; it reports what it read
// and, when the timer fires, how much time really passed (by the wall clock) and by its own
// clock. Then it waits for /e2e/close.xml (ends with "CloseWinExe") or /e2e/clear.xml
// ("LocalFileClear", then "CloseWinExe") to say "go", and reports the mouse wheel and fscommand it is
// asked for on the way.
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.events.MouseEvent;
import flash.events.TimerEvent;
import flash.external.ExternalInterface;
import flash.net.SharedObject;
import flash.net.URLLoader;
import flash.net.URLRequest;
import flash.utils.Timer;

class PlayerPromises {
    static var seq = 0;

    static function main() {
        var started = Date.now().getTime();
        var startedTicks = flash.Lib.getTimer();
        var flushed = SharedObject.getLocal("progress");
        var kept = SharedObject.getLocal("settings");
        var f:Int = flushed.data.starts == null ? 0 : flushed.data.starts;
        var k:Int = kept.data.starts == null ? 0 : kept.data.starts;
        flushed.data.starts = f + 1;
        flushed.flush();
        kept.data.starts = k + 1;
        var timer = new Timer(3000, 1);
        timer.addEventListener(TimerEvent.TIMER, function(_) {
            report("timer", Std.string(Date.now().getTime() - started) + " "
                + Std.string(flash.Lib.getTimer() - startedTicks));
        });
        timer.start();

        var stage = flash.Lib.current.stage;
        var back = new flash.display.Sprite();
        back.graphics.beginFill(0x2E7D32);
        back.graphics.drawRect(0, 0, 970, 607);
        back.graphics.endFill();
        flash.Lib.current.addChild(back);
        stage.addEventListener(MouseEvent.MOUSE_WHEEL, function(e:MouseEvent) {
            report("wheel", Std.string(e.delta));
        });
        report("flushed", Std.string(f + 1));
        report("kept", Std.string(k + 1));
        flash.Lib.fscommand("quit", "");
        report("fscommand", "sent");
        // A link the lesson opens in its own window goes to the browser; the lesson stays.
        flash.Lib.getURL(new URLRequest("/lesson-link.html"), "_self");
        waitForEnd();
    }

    static function report(name:String, value:String) {
        var hex = haxe.io.Bytes.ofString("s:" + value).toHex();
        var loader = new URLLoader();
        loader.addEventListener(IOErrorEvent.IO_ERROR, function(_) {});
        loader.load(new URLRequest("/e2e/r/" + (seq++) + "-" + name + "-" + hex + ".txt"));
    }

    static function gate(name:String, then:Void->Void, otherwise:Void->Void) {
        var loader = new URLLoader();
        // The local server keeps a copy of every XML document: a gate closed again says so.
        loader.addEventListener(Event.COMPLETE, function(_) {
            if (Std.string(loader.data).indexOf("go") >= 0) then() else otherwise();
        });
        loader.addEventListener(IOErrorEvent.IO_ERROR, function(_) otherwise());
        loader.load(new URLRequest("/e2e/" + name + ".xml"));
    }

    static function waitForEnd() {
        gate("close", function() {
            ExternalInterface.call("CloseWinExe");
        }, function() {
            gate("clear", function() {
                ExternalInterface.call("LocalFileClear");
                ExternalInterface.call("CloseWinExe");
            }, function() haxe.Timer.delay(waitForEnd, 250));
        });
    }
}
