#pragma once
// This build's version: the project version, plus where the git work tree
// stood when it was built ("1.0.0+3.gabc1234"). The log's first line, the
// preview's --version, both version resources and the release archive's name
// all show this one string.

namespace qm {

const char* ModuleVersion();

}  // namespace qm
