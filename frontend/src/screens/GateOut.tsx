import { NumberPlate } from '../blocks/NumberPlate';
import { ScreenHeader } from '../blocks/ScreenHeader';
import { usePayload } from '../shell/payload';
import type { GateOutData } from '../types';
import { CameraRow } from './CameraRow';
import { BLANK_ROW, FareTable } from './FareTable';
import { VehicleTitle } from './VehicleTitle';

export function GateOut() {
  const p = usePayload<GateOutData>();
  return (
    <div className="@container flex size-full min-h-0 flex-col text-(--foreground)">
      <ScreenHeader />
      {/* Portrait: the camera column takes the height left under the texts. */}
      <div className="my-auto flex min-h-0 w-full flex-col items-center gap-4 portrait:my-0 portrait:mt-4 portrait:flex-1">
        <VehicleTitle message={p.message} memberName={p.member_name} />
        <NumberPlate number={p.license_plate} />
        <div
          className="flex w-full items-center justify-evenly text-left text-lg portrait:flex-wrap portrait:gap-x-10 portrait:gap-y-2"
          data-testid="summary"
        >
          <FareTable
            rows={[
              ['Jam Masuk', p.time_in],
              ['Keluar', p.time_out],
            ]}
          />
          <FareTable
            rows={[
              ['Durasi Parkir', p.duration],
              ['Biaya', p.total_price],
            ]}
          />
          {p.prepaid_balance ? <FareTable rows={[['Sisa Saldo', p.prepaid_balance], BLANK_ROW]} /> : null}
        </div>
        <CameraRow payload={p} />
      </div>
    </div>
  );
}
