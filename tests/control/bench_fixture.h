// A control on the simulated gauge in virtual time, with the shipped application directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/nbcal.h"
#include "platform/definition_library.h"
#include "platform/module_location.h"
#include "platform/recording_message_boxes.h"
#include "platform/virtual_clock.h"
#include "sim/scenario.h"
#include "sim/simulated_gauge.h"
#include "support/app_dir.h"
#include "adapter/trace_link.h"

namespace kv::test {

class ControlOnBench : public ::testing::Test {
 protected:
  // Builds the gauge and the control; a test may change `scenario` first.
  void Build() {
    clock = std::make_unique<VirtualClock>(scenario.clockStart);
    gauge = std::make_shared<SimulatedGauge>(scenario);
    link = std::make_shared<TraceLink>(gauge, trace, [this] { return clock->Elapsed(); });
    control = std::make_unique<NBCal>(context, Platform{*clock, *clock, messages, location, definitions});
  }
  void Show() {
    if (!control) Build();
    control->AttachToHost(link);
  }
  // Shows the control and forgets what start-up said and sent.
  void ShowQuietly() {
    Show();
    ASSERT_EQ(messages.texts(), std::vector<std::string>{});
    messages.clear();
    ClearTrace();
  }
  void ClearTrace() {
    trace.str("");
    trace.clear();
  }
  std::vector<std::string> TraceLines() const {
    std::vector<std::string> lines;
    std::istringstream in(trace.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The trace lines without their time stamps and results: "WriteSMBusWord_ 0x00 0x0100".
  std::vector<std::string> Transfers() const {
    std::vector<std::string> out;
    for (const auto& line : TraceLines()) {
      std::string rest = line.substr(line.find(' ') + 1);
      if (rest.rfind("CheckForError", 0) == 0) continue;
      out.push_back(rest.substr(0, rest.find(" ->")));
    }
    return out;
  }
  std::string Text(std::string_view name) const { return control->panel().Text(name); }
  bool Enabled(std::string_view name) const { return control->panel().Get(name).enabled; }
  bool Visible(std::string_view name) const { return control->panel().Get(name).visible; }
  const std::array<std::uint8_t, 32>& Row(int n) const { return gauge->DataFlashRow(n); }
  void SetBench(std::string_view key, std::string_view value) {
    std::string error;
    ASSERT_TRUE(gauge->SetBench(key, value, &error)) << error;
  }

  // Puts a fresh gauge built from `changed` behind the control without a new start-up,
  // as if the bench had been swapped under a running panel.
  void SwapGauge(const Scenario& changed) {
    gauge = std::make_shared<SimulatedGauge>(changed);
    link = std::make_shared<TraceLink>(gauge, trace, [this] { return clock->Elapsed(); });
    context.hostLink = link;
  }
  void Click(std::string_view name) { ASSERT_TRUE(control->Click(name)) << name; }
  void Type(std::string_view name, std::string text) { ASSERT_TRUE(control->TypeText(name, std::move(text))) << name; }
  void Check(std::string_view name, int value = 1) { ASSERT_TRUE(control->SetCheck(name, value)) << name; }
  // The row as the gauge held it before anything was written.
  std::array<std::uint8_t, 32> InitialRow(int n) const { return InitialDataFlashRow(scenario, n); }

  Scenario scenario;
  GaugeContext context;
  RecordingMessageBoxes messages;
  FixedModuleLocation location{AppDir() + "/plugins"};
  DynamicDefinitionLibrary definitions{location};
  std::unique_ptr<VirtualClock> clock;
  std::shared_ptr<SimulatedGauge> gauge;
  std::ostringstream trace;
  std::shared_ptr<TraceLink> link;
  std::unique_ptr<NBCal> control;
};

}  // namespace kv::test
