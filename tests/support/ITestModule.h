#pragma once

// Interface of the loader's test module. Cross-module interfaces live in a header with
// external linkage (a type in an anonymous namespace may be devirtualised by the compiler).
struct ITestModule {
  virtual ~ITestModule() {}
  virtual int Value() = 0;
};
