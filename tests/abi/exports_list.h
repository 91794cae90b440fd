// The names the library exports.
#pragma once

#include <set>
#include <string>

namespace korimbal::abi {

// The 38 exports of the public header.
const std::set<std::string>& AllExports();

}  // namespace korimbal::abi
