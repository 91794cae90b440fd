/*
 * Environment variables prefixed KT_ override numeric defaults.
 */
#pragma once
#include <cstdlib>
#include <string>
inline double Tune(const char* name, double value) {
  const char* v = std::getenv((std::string("KT_") + name).c_str());
  /* Empty or non-numeric text gives 0, not `value`. */
  return v ? std::atof(v) : value;
}
