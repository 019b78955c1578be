// Checks made before a solve starts: which names the model expects from the data, which of
// them the data text does not supply; and the elapsed-time text of a run.
#pragma once

#include <string>
#include <vector>

namespace zemra::workbench {

// Names declared with "= ..." (int, float, boolean or set; scalar or indexed), each once,
// in order of first appearance.
std::vector<std::string> declared_external_names(const std::string& model);

// The declared names that the data text never assigns ("name =" or "name[").
std::vector<std::string> missing_data_names(const std::string& model, const std::string& data);

// "HH:MM:SS" of whole seconds; hours are not wrapped; negative counts as zero.
std::string elapsed_text(double seconds);

}  // namespace zemra::workbench
