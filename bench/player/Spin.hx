// The benchmark's plain movie: one shape turning on the stage, every frame, and nothing else
// (but a word to the benchmark at its first frame).
import flash.display.Sprite;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.net.URLLoader;
import flash.net.URLRequest;

class Spin {
    static function main() {
        var back = new Sprite();
        back.graphics.beginFill(0x1565C0);
        back.graphics.drawRect(0, 0, 970, 607);
        back.graphics.endFill();
        flash.Lib.current.addChild(back);
        var shape = new Sprite();
        shape.graphics.lineStyle(6, 0x0D47A1);
        shape.graphics.beginFill(0xFFC107);
        shape.graphics.drawRect(-120, -120, 240, 240);
        shape.graphics.endFill();
        shape.x = 485;
        shape.y = 303;
        flash.Lib.current.addChild(shape);
        var told = false;
        flash.Lib.current.addEventListener(Event.ENTER_FRAME, function(_) {
            shape.rotation += 5;
            if (!told) playing();
            told = true;
        });
    }

    // Tells the benchmark that the movie plays: its warm-up counts from here.
    public static function playing() {
        var loader = new URLLoader();
        loader.addEventListener(IOErrorEvent.IO_ERROR, function(_) {});
        loader.load(new URLRequest("playing.txt"));
    }
}
