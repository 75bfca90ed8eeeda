// The benchmark's lesson-like movie: the turning shape, a sound playing in a loop, and
// device-font text (Chinese and Latin) with a line that changes every second.
import flash.display.Sprite;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.net.URLLoader;
import flash.net.URLRequest;
import flash.text.TextField;
import flash.text.TextFormat;

@:sound("tone.wav") class Tone extends flash.media.Sound {}

class SpinSoundText {
    static function field(y:Float, size:Int, text:String):TextField {
        var field = new TextField();
        field.x = 40;
        field.y = y;
        field.width = 890;
        field.height = size * 1.5;
        field.selectable = false;
        field.defaultTextFormat = new TextFormat("宋体", size, 0xFFFFFF);
        field.text = text;
        flash.Lib.current.addChild(field);
        return field;
    }

    static function main() {
        var back = new Sprite();
        back.graphics.beginFill(0x2E7D32);
        back.graphics.drawRect(0, 0, 970, 607);
        back.graphics.endFill();
        flash.Lib.current.addChild(back);
        var shape = new Sprite();
        shape.graphics.lineStyle(6, 0x1B5E20);
        shape.graphics.beginFill(0xFFC107);
        shape.graphics.drawRect(-120, -120, 240, 240);
        shape.graphics.endFill();
        shape.x = 485;
        shape.y = 330;
        flash.Lib.current.addChild(shape);
        field(20, 40, "小朋友，跟我读：苹果 apple");
        var clock = field(520, 32, "");
        var frames = 0;
        flash.Lib.current.addEventListener(Event.ENTER_FRAME, function(_) {
            shape.rotation += 5;
            if (frames == 0) Spin.playing();
            if (frames++ % 24 == 0) clock.text = "第 " + Std.int(frames / 24) + " 秒 second";
        });
        new Tone().play(0, 100000);
    }
}
