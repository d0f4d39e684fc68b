import { NumberPlate } from '../blocks/NumberPlate';
import { ScreenHeader } from '../blocks/ScreenHeader';
import { usePayload } from '../shell/payload';
import type { GateInData } from '../types';
import { CameraRow } from './CameraRow';
import { VehicleTitle } from './VehicleTitle';

export function GateIn() {
  const p = usePayload<GateInData>();
  return (
    <div className="@container flex size-full min-h-0 flex-col text-(--foreground)">
      <ScreenHeader />
      <div className="my-auto flex flex-col items-center gap-4 portrait:my-0 portrait:mt-4 portrait:mb-4">
        <VehicleTitle message={p.message} memberName={p.member_name} />
        <NumberPlate number={p.license_plate} />
        <p className="text-center text-2xl text-(--foreground)" data-testid="time-in">
          {p.time_in}
        </p>
      </div>
      <CameraRow payload={p} />
    </div>
  );
}
