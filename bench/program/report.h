#pragma once
// The program benchmark's tables: one row per program and case as it is
// measured, then the goals, with the ratios of this run.

#include <map>
#include <utility>

#include "bench/program/options.h"
#include "bench/program/parts.h"
#include "bench/program/programs.h"

namespace bench {

using AllFigures = std::map<std::pair<int, Peer>, Figures>;  // by case and program

void printTableHeader();
void printRow(int k, Peer peer, const Figures& f);
void printGoals(const Options& o, const AllFigures& all, const PartTimes& parts, bool haveFeh);
void printCopiesHeader();
void printCopiesRow(int k, Peer peer, const Copies& c);

}  // namespace bench
