// The cell as calibcheck-report's page shows it: the rig and the files it
// was read from (cell/cell.h reads them).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cell/cell.h"

// (name, value) rows for the rig and the files read, lengths with the rig's
// unit.
std::vector<std::pair<std::string, std::string>> describeCell(
    const Cell& cell, const CellFiles& inputs);
