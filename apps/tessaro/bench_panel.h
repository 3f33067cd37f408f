// The "Bench" panel: the simulated gauge's bench values, changed while the control runs.
#pragma once

#include <QWidget>
#include <memory>
#include <string_view>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;

namespace kv {

class SimulatedGauge;

class BenchPanel : public QWidget {
 public:
  explicit BenchPanel(QWidget* parent);
  // The gauge whose bench the panel shows and changes; null (a real bus) turns the panel off.
  void SetGauge(std::shared_ptr<SimulatedGauge> gauge);

 private:
  struct Field {
    std::string_view key;  // the scenario's [bench] key
    QDoubleSpinBox* box;
  };
  void Changed(const Field& field);

  std::vector<Field> fields_;
  QCheckBox* sealed_;
  QCheckBox* absent_;
  QLabel* note_;
  std::shared_ptr<SimulatedGauge> gauge_;
};

}  // namespace kv
