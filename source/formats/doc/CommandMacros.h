// Declares a command class of an operand family: its kind and what Execute
// does with the decoded operand (a command without its operand does nothing).
#pragma once

#define DOC_COMMAND(Class, Base, Kind, BODY)                                                    \
  class Class : public Base {                                                                   \
   public:                                                                                      \
    TdxChangeActionType GetChangeAction() const override { return TdxChangeActionType::Kind; } \
    void Execute(TdxDocPropertyContainer& c, ByteReader*) override {                            \
      if (!FHasOperand) return;                                                                 \
      BODY;                                                                                     \
    }                                                                                           \
  };

#define DOC_DERIVED_COMMAND(Class, Base) \
  class Class : public Base {};
