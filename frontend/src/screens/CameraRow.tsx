import { CameraTile } from '../blocks/CameraTile';
import type { GateInData } from '../types';

// Three 16:9 tiles 28 px apart filling the width of the screen (the nearest
// container), or, when the texts above leave less height than that takes,
// as high as the room left, centred: long texts shrink the pictures rather
// than run into them.
export function CameraRow({ payload }: { payload: Partial<GateInData> }) {
  return (
    <div
      className="mb-4 flex h-[calc((100cqw-3.5rem)*9/48)] min-h-0 w-full justify-center gap-7"
      data-testid="camera-row"
    >
      <CameraTile src={payload.image_1} alt="Camera 1" />
      <CameraTile src={payload.image_2} alt="Camera 2" />
      <CameraTile src={payload.image_3} alt="Camera 3" />
    </div>
  );
}
