import { useEffect } from 'react';
import { Loader } from '../blocks/Loader';
import { useConfig } from '../shell/ConfigProvider';

export function Home() {
  const { configData, setConfigData } = useConfig();

  // Until the controller configures the banner, a configuration without an
  // ads_status is replaced by one that keeps the banner hidden.
  useEffect(() => {
    if (!Object.hasOwn(configData, 'ads_status')) {
      setConfigData({ ads_status: false, ads_source: [] });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [configData.ads_status]);

  return (
    <div className="flex size-full min-h-0 flex-col justify-center">
      <div className="flex flex-col items-center gap-2 text-(--foreground)">
        <Loader />
        <h1 className="text-5xl leading-none font-bold">Menyiapkan Sistem...</h1>
      </div>
    </div>
  );
}
