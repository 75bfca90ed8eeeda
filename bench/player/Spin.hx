// The benchmark's plain movie: one shape turning on the stage, every frame, and nothing else.
import flash.display.Sprite;
import flash.events.Event;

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
        flash.Lib.current.addEventListener(Event.ENTER_FRAME, function(_) shape.rotation += 5);
    }
}
