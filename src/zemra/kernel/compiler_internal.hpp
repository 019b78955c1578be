// What the entry points (compiler.cpp) and the command (command.cpp) share: the checks of the
// data against the model (data_checks.cpp) and the compile and solve steps.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "zemra/kernel/array_solve.hpp"
#include "zemra/kernel/compiler.hpp"
#include "zemra/kernel/kernel.hpp"

namespace zemra::kernel {

// An error in a value the data gives. Python sees a SemanticError whose lineno is the model
// line of the declaration and whose message names the data line; the command names both.
class DataError : public SemanticError {
public:
    DataError(const std::string& what, int model_line, int data_line)
        : SemanticError(full(what, model_line, data_line),
                        model_line > 0 ? std::optional<long>(model_line) : std::nullopt),
          bare(what),
          data_line(data_line) {}
    std::string bare;
    int data_line;

private:
    static std::string full(const std::string& what, int model_line, int data_line) {
        std::string out = model_line > 0 ? "Semantic error on line " + std::to_string(model_line) + ": " + what : what;
        if (data_line > 0) out += " (line " + std::to_string(data_line) + " of the data)";
        return out;
    }
};

// The data line of `name`, 0 when unknown.
int data_line_of(const CompileNotes& notes, const std::string& name);
// The model line of a declaration, 0 when it has none.
int decl_line(const Node& decl);
// Texts read by the caller may keep the byte-order mark some editors write.
std::string without_bom(std::string s);

// The checks and rewrites of the data before generation, in the order the compile runs them.
void merge_inline_rows(const NodeP& ast, Value& data);
// `no_data`: no data text was given at all.
void check_external_data(const NodeP& ast, const Value& data, bool no_data);
void check_data_kinds(const NodeP& ast, const Value& data, const CompileNotes& notes);
NodeP data_overrides_model(const NodeP& ast, const Value& data, CompileNotes& notes);
bool overrides_inline_scalar(const NodeP& ast, const Value& data);
Value declared_data(const NodeP& ast, const Value& data, CompileNotes& notes);
void check_sizes(const NodeP& ast, const Value& data, const CompileNotes& notes);
// The data line of the keyed entry of `name` at the given keys.
using DataLocator = std::function<int(const std::string&, const ValueList&)>;
void check_keyed_data(const NodeP& ast, const Value& data, const CompileNotes& notes, const DataLocator& locate);
// Turns a generator's failed look-up of keyed data into a DataError (else returns).
std::function<void(const std::string&)> keyed_data_mistakes(const NodeP& ast, const Value& data,
                                                           const CompileNotes& notes, pyb::object data_text);

struct Compiled {
    pyb::object ast, code, data;
    // Turns the program's own report of a keyed value the data leaves out into the DataError
    // the generators' reports become.
    std::function<void(const std::string&)> data_mistakes;
};

// Reads both files and compiles them to the program text.
Compiled compile_files(pyb::handle model_path, pyb::handle data_path, const std::string& solver,
                       CompileNotes& notes);

// Solves from the files: from memory for SciPy/HiGHS, by running the program for Gurobi.
// `before_solve` runs once the model is generated, before the solver starts.
pyb::object run(pyb::handle model_path, pyb::handle data_path, const std::string& solver, CompileNotes& notes,
                const std::function<void()>& before_solve = {}, const SolveLimits& limits = {});

}  // namespace zemra::kernel
