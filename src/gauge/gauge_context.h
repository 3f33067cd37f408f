// GaugeContext: the state the gauge routines work on, one record per control, shared by its layers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/bool16.h"
#include "gauge/host_link.h"
#include "gauge/row_watch.h"

namespace kv {

struct CalibrationParameter {
  std::string name;
  std::string typeCode;    // "U1", "I1", "U2", "I2" or "F4"
  std::string offsetText;  // decimal offset of the first byte in the row
  std::string units;
  std::string reservedText;
  std::string valueText;   // decimal text of the current value
  std::string displayName;
  Bool16 reservedFlag = kFalse;
  Bool16 mapped = kFalse;
};

inline constexpr int kParametersPerClass = 16;
inline constexpr int kParameterClasses = 3;

struct ParameterClass {
  std::int16_t reservedWord = 0;
  std::string className;
  std::int32_t subclassId = 0;
  std::int32_t parameterCount = 0;
  std::array<CalibrationParameter, kParametersPerClass> parameters{};
};

inline constexpr std::size_t kRowBufferSize = 33;  // bytes 0-31 used
inline constexpr std::size_t kRowLength = 32;
inline constexpr std::size_t kRawCalDataSize = 11;

// Flat, so every field is reached as `context.x`; grouped by the code that writes it.
struct GaugeContext {
  // Host link: the host's link, set by NBCal::AttachToHost on every show (calrec's
  // restore wraps it in a recording link), and the gauge's address, set by
  // NBCal::RunStartUp. rowWatch: told of row 0's reads and writes, set by NBCal::WatchRows
  // (calrec's restore sets it beside its link); none: nobody is told.
  std::shared_ptr<HostLink> hostLink;
  std::shared_ptr<RowWatch> rowWatch;
  std::int16_t targetAddress = 0;

  // Device configuration from config.ini, read key by key by ReadDeviceConfigKeys and
  // FindDeviceConfigSection (config/device_config).
  std::int16_t calModeCommand = 0;
  std::int16_t exitCalCommand = 0;
  std::int16_t outputCalValuesCommand = 0;
  std::int16_t outputCalValuesforOffsetCommand = 0;
  std::int16_t rawCalDataBlockSize = 0;
  Bool16 useDataflashMap = kFalse;
  std::uint8_t macCommand = 0;

  // Identity: the four pieces set by IdentifyDevice (gauge/identify); the definition
  // file chosen by them, set by CheckDataflashDefinition (config/host_settings).
  std::string devicePiece;
  std::string firmwarePiece;
  std::string buildPiece;
  std::string versionPiece;
  std::string dataflashDefinitionPath;
  // The most a pack current calibration may change a valid stored gain, as a factor either
  // way; Tessaro.ini [Calibration] MaxGainChange, read by CheckDataflashDefinition.
  double maxGainChange = 2.0;

  // Row image with its decoded parameters. rowBuffer: ReadCalibrationRow, patched by
  // the calibrations. calParams: BuildCalibrationParameterTable at start-up,
  // DecodeCalibrationRow after a row read. rowReadSettleSeconds:
  // BuildCalibrationParameterTable. ccOffsetSamples: NBCal::RunStartUp, from calParams.
  std::array<std::uint8_t, kRowBufferSize> rowBuffer{};
  std::array<ParameterClass, kParameterClasses> calParams{};
  float rowReadSettleSeconds = 0.0F;
  std::int16_t ccOffsetSamples = 0;

  // Readings from the gauge. inCalMode: QueryCalibrationStatus, cleared by
  // ExitCalibrationMode. rawCalData: EnterRawCalibrationOutput, ReadRawOffsetData
  // (gauge/cal_mode). The measured values: ReadRawVoltageTemperature (gauge/raw_readout).
  Bool16 inCalMode = kFalse;
  std::array<std::uint8_t, kRawCalDataSize> rawCalData{};
  std::int16_t measuredCellVoltage = 0;
  std::string measuredInternalTemperature;
  std::string measuredExternalTemperature;
};

}  // namespace kv
