// The `zemra` console command.
#pragma once

namespace zemra::kernel {

// The command over sys.argv; returns the exit code.
int main_command();

}  // namespace zemra::kernel
