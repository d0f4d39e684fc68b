#include "docs.h"

#include <string_view>

namespace kestrova::docs {
namespace {

// Escapes the description for the JSON string it is placed in.
std::string escapeDescription(std::string text) {
  auto replaceAll = [&text](std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replaceAll("\n", "\\n");
  replaceAll("\t", "\\t");
  replaceAll("\"", "\\\"");
  // A backslash that stood before a quote now precedes the quote's escape.
  replaceAll("\\\\\"", "\\\\\\\"");
  return text;
}

std::string marshalList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"' + items[i] + '"';
  }
  return out + "]";
}

}  // namespace

SwaggerInfoRecord SwaggerInfo = {
    .Version = "2.0.0",
    .Host = "",
    .BasePath = "",
    .Schemes = {"http", "https"},
    .Title = "Tamsor Parking  API",
    .Description = R"DESCRIPTION(REST API for Tamsor Parking  System. It receives commands from the parking controller to update the display screens (gate in/out, payment, alerts) and the hardware status indicators.

## Overview
External parking controllers send HTTP requests to this API to control what the display shows and to report the status of the gate's hardware.

## Features
- **Display Control**: switch between the standby, wait, payment, gate in/out and alert screens
- **QRIS Payment**: show QR codes for QRIS payment
- **Camera Integration**: show base64-encoded camera images on the gate in/out screens
- **Hardware Monitoring**: real-time status of all hardware components
- **Multi-line Messages**: newline sequences are supported in all message fields

## Image Format
Image fields accept a base64 string of the form `data:image/jpeg;base64,{base64_data}` or a link to a picture.

## API Usage Example
```bash
# Display payment screen
curl -X POST {HOST:PORT}/payment -H "Content-Type: application/json" -d '{"message":"Silahkan Melakukan Pembayaran","license_plate":"B1234XYZ","time_in":"30 Oktober 2025 06:40:55","time_out":"30 Oktober 2025 17:15:36","price":"Rp 15.000","fine":"Rp 5.000","qris":"000201010212...","qris_message":"Scan QR untuk Pembayaran","total_price":"Rp 20.000","duration":"1 jam, 30 menit, 3 detik"}'
```)DESCRIPTION",
    .InfoInstanceName = "swagger",
};

const char* const docTemplate = R"TEMPLATE({
    "schemes": {{ marshal .Schemes }},
    "swagger": "2.0",
    "info": {
        "description": "{{escape .Description}}",
        "title": "{{.Title}}",
        "contact": {},
        "version": "{{.Version}}"
    },
    "host": "{{.Host}}",
    "basePath": "{{.BasePath}}",
    "paths": {
        "/alert": {
            "post": {
                "description": "Shows a full-screen alert or error message on the display",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "Display Control"
                ],
                "summary": "Display alert/error message",
                "parameters": [
                    {
                        "description": "Alert message data",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/backend.AlertData"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Alert screen displayed successfully",
                        "schema": {
                            "$ref": "#/definitions/backend.SuccessResponse"
                        }
                    },
                    "400": {
                        "description": "Invalid request payload or missing required fields",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    }
                }
            }
        },
        "/config": {
            "get": {
                "description": "Retrieves active display configuration including ads and logo URL",
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "Display Control"
                ],
                "summary": "Get application configuration",
                "responses": {
                    "200": {
                        "description": "Active configuration data",
                        "schema": {
                            "$ref": "#/definitions/backend.ConfigData"
                        }
                    }
                }
            },
            "post": {
                "description": "Updates active display configuration including ads and logo URL",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "Display Control"
                ],
                "summary": "Update application configuration",
                "parameters": [
                    {
                        "description": "Configuration data",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/backend.ConfigData"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Config updated successfully",
                        "schema": {
                            "$ref": "#/definitions/backend.SuccessResponse"
                        }
                    },
                    "400": {
                        "description": "Invalid request payload",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    }
                }
            }
        },
        "/gate_in": {
            "post": {
                "description": "Shows vehicle entry confirmation with license plate, timestamp and camera images",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "Display Control"
                ],
                "summary": "Display gate entry confirmation",
                "parameters": [
                    {
                        "description": "Gate entry data with vehicle info and images",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/backend.GateInData"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Gate entry screen displayed successfully",
                        "schema": {
                            "$ref": "#/definitions/backend.SuccessResponse"
                        }
                    },
                    "400": {
                        "description": "Invalid request payload",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    }
                }
            }
        },
        "/gate_out": {
            "post": {
                "description": "Shows vehicle exit confirmation with parking duration, fees and camera images",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "Display Control"
                ],
                "summary": "Display gate exit confirmation",
                "parameters": [
                    {
                        "description": "Gate exit data with parking fees and images",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/backend.GateOutData"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Gate exit screen displayed successfully",
                        "schema": {
                            "$ref": "#/definitions/backend.SuccessResponse"
                        }
                    },
                    "400": {
                        "description": "Invalid request payload",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    }
                }
            }
        },
        "/health": {
            "get": {
                "description": "Check if the API server is running",
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "System"
                ],
                "summary": "Health check",
                "responses": {
                    "200": {
                        "description": "OK",
                        "schema": {
                            "$ref": "#/definitions/backend.SuccessResponse"
                        }
                    }
                }
            }
        },
        "/indicator": {
            "post": {
                "description": "Updates the hardware component status indicators displayed on the  (sensors, readers, printers, etc.)",
                "consumes": [
                    "multipart/form-data"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "Hardware Monitoring"
                ],
                "summary": "Update hardware status indicators",
                "parameters": [
                    {
                        "type": "string",
                        "description": "Payment card reader status (true/false)",
                        "name": "payment_reader",
                        "in": "formData"
                    },
                    {
                        "type": "string",
                        "description": "QR code scanner status (true/false)",
                        "name": "qr_reader",
                        "in": "formData"
                    },
                    {
                        "type": "string",
                        "description": "Ticket printer status (true/false)",
                        "name": "printer",
                        "in": "formData"
                    },
                    {
                        "type": "string",
                        "description": "Physical button 1 status (true/false)",
                        "name": "button_1",
                        "in": "formData"
                    },
                    {
                        "type": "string",
                        "description": "Physical button 2 status (true/false)",
                        "name": "button_2",
                        "in": "formData"
                    },
                    {
                        "type": "string",
                        "description": "Vehicle detection loop 1 status (true/false)",
                        "name": "loop_1",
                        "in": "formData"
                    },
                    {
                        "type": "string",
                        "description": "Vehicle detection loop 2 status (true/false)",
                        "name": "loop_2",
                        "in": "formData"
                    },
                    {
                        "type": "string",
                        "description": "Gate top limit switch status (true/false)",
                        "name": "limit_top",
                        "in": "formData"
                    },
                    {
                        "type": "string",
                        "description": "Gate bottom limit switch status (true/false)",
                        "name": "limit_bottom",
                        "in": "formData"
                    },
                    {
                        "type": "string",
                        "description": "Network connection status (true/false)",
                        "name": "network",
                        "in": "formData"
                    },
                    {
                        "type": "string",
                        "description": "App version",
                        "name": "version",
                        "in": "formData"
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Hardware indicators updated successfully",
                        "schema": {
                            "$ref": "#/definitions/backend.SuccessResponse"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    }
                }
            }
        },
        "/payment": {
            "post": {
                "description": "Shows the payment screen with QRIS QR code, vehicle details and parking fees",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "Display Control"
                ],
                "summary": "Display payment screen with QRIS code",
                "parameters": [
                    {
                        "description": "Payment screen data including QRIS code",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/backend.PaymentData"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Payment screen displayed successfully",
                        "schema": {
                            "$ref": "#/definitions/backend.SuccessResponse"
                        }
                    },
                    "400": {
                        "description": "Invalid request payload",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    }
                }
            }
        },
        "/standby": {
            "post": {
                "description": "Triggers the  to return to the idle/standby screen",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "Display Control"
                ],
                "summary": "Return to standby screen",
                "parameters": [
                    {
                        "description": "Standby screen data",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/backend.StandbyData"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Screen changed to standby successfully",
                        "schema": {
                            "$ref": "#/definitions/backend.SuccessResponse"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    }
                }
            }
        },
        "/wait": {
            "post": {
                "description": "Shows a waiting/processing message on the  screen",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "Display Control"
                ],
                "summary": "Display waiting message",
                "parameters": [
                    {
                        "description": "Wait screen data",
                        "name": "data",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/backend.WaitData"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "Wait screen displayed successfully",
                        "schema": {
                            "$ref": "#/definitions/backend.SuccessResponse"
                        }
                    },
                    "400": {
                        "description": "Invalid request payload",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    },
                    "500": {
                        "description": "Internal server error",
                        "schema": {
                            "$ref": "#/definitions/backend.ErrorResponse"
                        }
                    }
                }
            }
        }
    },
    "definitions": {
        "backend.AlertData": {
            "type": "object",
            "properties": {
                "custom_code": {
                    "type": "string",
                    "example": "123"
                },
                "icon_url": {
                    "type": "string",
                    "example": "http://192.168.1.10/icons/warning.png"
                },
                "message": {
                    "type": "string",
                    "example": "ERROR\nGate Malfunction"
                }
            }
        },
        "backend.ConfigData": {
            "type": "object",
            "properties": {
                "ads_height": {
                    "type": "integer",
                    "example": 103
                },
                "ads_source": {
                    "type": "array",
                    "items": {
                        "type": "string"
                    },
                    "example": [
                        "http://192.168.1.10/ads/banner_1.jpg",
                        "http://192.168.1.10/ads/banner_2.jpg",
                        "http://192.168.1.10/ads/banner_3.jpg"
                    ]
                },
                "ads_status": {
                    "type": "boolean",
                    "example": true
                },
                "ads_width": {
                    "type": "integer",
                    "example": 1237
                },
                "logo_url": {
                    "type": "string",
                    "example": "http://192.168.1.10/images/logo.png"
                },
                "mode": {
                    "type": "string",
                    "enum": [
                        "light",
                        "dark"
                    ],
                    "example": "light"
                }
            }
        },
        "backend.ErrorResponse": {
            "type": "object",
            "properties": {
                "error": {
                    "type": "string",
                    "description": "Error message description",
                    "example": "Invalid request payload"
                }
            }
        },
        "backend.GateInData": {
            "type": "object",
            "required": [
                "image_1",
                "image_2",
                "image_3",
                "license_plate",
                "message",
                "time_in"
            ],
            "properties": {
                "image_1": {
                    "type": "string",
                    "example": "http://192.168.1.50/camera/capture_1.jpg"
                },
                "image_2": {
                    "type": "string",
                    "example": "http://192.168.1.50/camera/capture_2.jpg"
                },
                "image_3": {
                    "type": "string",
                    "example": "http://192.168.1.50/camera/capture_3.jpg"
                },
                "license_plate": {
                    "type": "string",
                    "example": "B1234XYZ"
                },
                "member_name": {
                    "type": "string",
                    "example": "Budi Santoso"
                },
                "message": {
                    "type": "string",
                    "example": "Selamat Datang\nSilahkan Ambil Tiket"
                },
                "time_in": {
                    "type": "string",
                    "example": "30 Oktober 2025 06:40:55"
                }
            }
        },
        "backend.GateOutData": {
            "type": "object",
            "required": [
                "duration",
                "image_1",
                "image_2",
                "image_3",
                "license_plate",
                "message",
                "price",
                "time_in",
                "time_out",
                "total_price"
            ],
            "properties": {
                "duration": {
                    "type": "string",
                    "example": "1 jam, 30 menit, 3 detik"
                },
                "image_1": {
                    "type": "string",
                    "example": "http://192.168.1.50/camera/capture_1.jpg"
                },
                "image_2": {
                    "type": "string",
                    "example": "http://192.168.1.50/camera/capture_2.jpg"
                },
                "image_3": {
                    "type": "string",
                    "example": "http://192.168.1.50/camera/capture_3.jpg"
                },
                "license_plate": {
                    "type": "string",
                    "example": "B1234XYZ"
                },
                "member_name": {
                    "type": "string",
                    "example": "Budi Santoso"
                },
                "message": {
                    "type": "string",
                    "example": "Pembayaran Berhasil, Selamat Jalan!"
                },
                "prepaid_balance": {
                    "type": "string",
                    "example": "Rp 100.000"
                },
                "price": {
                    "type": "string",
                    "example": "Rp 15.000"
                },
                "time_in": {
                    "type": "string",
                    "example": "30 Oktober 2025 06:40:55"
                },
                "time_out": {
                    "type": "string",
                    "example": "30 Oktober 2025 17:15:36"
                },
                "total_price": {
                    "type": "string",
                    "example": "Rp 20.000"
                }
            }
        },
        "backend.PaymentData": {
            "type": "object",
            "required": [
                "duration",
                "fine",
                "license_plate",
                "message",
                "price",
                "qris",
                "qris_message",
                "time_in",
                "time_out",
                "total_price"
            ],
            "properties": {
                "duration": {
                    "type": "string",
                    "example": "1 jam, 30 menit, 3 detik"
                },
                "fine": {
                    "type": "string",
                    "example": "Rp 5.000"
                },
                "license_plate": {
                    "type": "string",
                    "example": "B1234XYZ"
                },
                "message": {
                    "type": "string",
                    "example": "Silahkan Melakukan Pembayaran"
                },
                "price": {
                    "type": "string",
                    "example": "Rp 15.000"
                },
                "qris": {
                    "type": "string",
                    "example": "00020101021226670016COM.NOBUBANK.WWW01189360050300000898240214"
                },
                "qris_message": {
                    "type": "string",
                    "example": "Scan QR untuk\nPembayaran"
                },
                "time_in": {
                    "type": "string",
                    "example": "30 Oktober 2025 06:40:55"
                },
                "time_out": {
                    "type": "string",
                    "example": "30 Oktober 2025 17:15:36"
                },
                "total_price": {
                    "type": "string",
                    "example": "Rp 20.000"
                }
            }
        },
        "backend.StandbyData": {
            "type": "object"
        },
        "backend.SuccessResponse": {
            "type": "object",
            "properties": {
                "message": {
                    "type": "string",
                    "description": "Success message",
                    "example": "Request processed successfully"
                }
            }
        },
        "backend.WaitData": {
            "type": "object",
            "properties": {
                "custom_code": {
                    "type": "string",
                    "example": "123"
                },
                "message": {
                    "type": "string",
                    "example": "Mohon Tunggu\nProcessing your request"
                }
            }
        }
    },
    "tags": [
        {
            "description": "System health and status endpoints",
            "name": "System"
        },
        {
            "description": "Endpoints to control  display screens",
            "name": "Display Control"
        },
        {
            "description": "Hardware component status monitoring endpoints",
            "name": "Hardware Monitoring"
        }
    ]
})TEMPLATE";

std::string fillTemplate(const SwaggerInfoRecord& info) {
  const std::pair<std::string_view, std::string> values[] = {
      {"{{ marshal .Schemes }}", marshalList(info.Schemes)},
      {"{{escape .Description}}", escapeDescription(info.Description)},
      {"{{.Title}}", info.Title},
      {"{{.Version}}", info.Version},
      {"{{.Host}}", info.Host},
      {"{{.BasePath}}", info.BasePath},
  };
  std::string_view rest = docTemplate;
  std::string out;
  out.reserve(rest.size() + info.Description.size() + 256);
  while (true) {
    std::size_t open = rest.find("{{");
    if (open == std::string_view::npos) break;
    out.append(rest.substr(0, open));
    rest.remove_prefix(open);
    bool filled = false;
    for (const auto& [marker, value] : values) {
      if (rest.starts_with(marker)) {
        out += value;
        rest.remove_prefix(marker.size());
        filled = true;
        break;
      }
    }
    if (!filled) {
      out += "{{";
      rest.remove_prefix(2);
    }
  }
  out.append(rest);
  // Swagger 2.0 allows no empty host or base path; a member left out means
  // "the host that serves the document" and "/".
  for (std::string_view empty : {"\n    \"host\": \"\",", "\n    \"basePath\": \"\","}) {
    if (std::size_t at = out.find(empty); at != std::string::npos) out.erase(at, empty.size());
  }
  return out;
}

}  // namespace kestrova::docs
