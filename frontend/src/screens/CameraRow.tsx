import { CameraTile } from '../blocks/CameraTile';
import type { GateInData } from '../types';

// Three 16:9 tiles 28 px apart filling the width of the screen (the nearest
// container), or, when the texts above leave less height than that takes,
// as high as the room left, centred: long texts shrink the pictures rather
// than run into them. Portrait: the tiles stand in a column that takes the
// height left under the texts, each as large as a third of it (or the full
// width) allows.
export function CameraRow({ payload }: { payload: Partial<GateInData> }) {
  return (
    <div
      className="mb-4 flex h-[calc((100cqw-3.5rem)*9/48)] min-h-0 w-full justify-center gap-7 portrait:h-auto portrait:flex-1 portrait:flex-col portrait:items-center portrait:[container-type:size]"
      data-testid="camera-row"
    >
      <CameraTile src={payload.image_1} alt="Camera 1" />
      <CameraTile src={payload.image_2} alt="Camera 2" />
      <CameraTile src={payload.image_3} alt="Camera 3" />
    </div>
  );
}
