// The names the library exports.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace korimbal::abi {

// The 38 exports of the public header.
const std::set<std::string>& AllExports();

// The exports built so far; once all 38 exist this is AllExports().
const std::vector<std::string>& ImplementedExports();

}  // namespace korimbal::abi
