// Payloads of the display events, as the controller API sends them.

export interface WaitData {
  message?: string;
  custom_code?: string;
}

export interface AlertData extends WaitData {
  icon_url?: string;
}

export interface PaymentData {
  message?: string;
  license_plate?: string;
  time_in?: string;
  time_out?: string;
  price?: string;
  fine?: string;
  qris?: string;
  qris_message?: string;
  total_price?: string;
  duration?: string;
}

export interface GateInData {
  message?: string;
  license_plate?: string;
  time_in?: string;
  member_name?: string;
  image_1?: string;
  image_2?: string;
  image_3?: string;
}

export interface GateOutData extends GateInData {
  prepaid_balance?: string;
  time_out?: string;
  price?: string;
  total_price?: string;
  duration?: string;
}

export interface IndicatorData {
  loop_1?: boolean | null;
  loop_2?: boolean | null;
  limit_top?: boolean | null;
  limit_bottom?: boolean | null;
  network?: boolean | null;
  payment_reader?: boolean | null;
  qr_reader?: boolean | null;
  printer?: boolean | null;
  button_1?: boolean | null;
  button_2?: boolean | null;
  version?: string | null;
}

export interface ConfigData {
  ads_status?: boolean;
  ads_source?: string[];
  ads_width?: number;
  ads_height?: number;
  logo_url?: string;
  mode?: string;
}
