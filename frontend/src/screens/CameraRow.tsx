import { CameraTile } from '../blocks/CameraTile';
import type { GateInData } from '../types';

export function CameraRow({ payload }: { payload: Partial<GateInData> }) {
  return (
    <div className="mb-4 flex w-full gap-7" data-testid="camera-row">
      <CameraTile src={payload.image_1} alt="Camera 1" />
      <CameraTile src={payload.image_2} alt="Camera 2" />
      <CameraTile src={payload.image_3} alt="Camera 3" />
    </div>
  );
}
