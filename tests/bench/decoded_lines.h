// The lines the receive decoder makes of a generated router stream, as the
// status reader would take them off the queue: for the scraper's benchmark
// and its callgrind driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Decodes MakeRouterStream(target, seed) and returns every delivered line.
std::vector<std::string> DecodedRouterLines(size_t target, uint32_t seed);

// Only the lines that are cursor-addressed fragments of row 7 (ESC "[7;").
std::vector<std::string> Row7Lines(const std::vector<std::string>& lines);
