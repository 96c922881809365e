// A test that runs the program in a scratch folder of its own, removed afterwards, with
// the path of the card file there.
#pragma once

#include "run_program.hpp"

#include <gtest/gtest.h>
#include <string>

class Scratch : public ::testing::Test {
  protected:
    void TearDown() override { removeDir(dir); }
    std::string dir = makeScratchDir();
    std::string card = dir + "/kamaradi.dat";
};
