#pragma once
// Wheel turns counted in whole notches. Touchpads and fine wheels send parts
// of a notch (angle deltas below 120): they add up, and a turn back starts
// counting afresh.

class TWheelNotches {
public:
  static constexpr int kNotch = 120;

  // Adds a wheel's angle delta; returns the whole notches it completes
  // (negative when turned back), keeping the rest for the next turn.
  int Add(int aDelta) {
    if ((FRest > 0 && aDelta < 0) || (FRest < 0 && aDelta > 0))
      FRest = 0;
    FRest += aDelta;
    const int notches = FRest / kNotch;
    FRest -= notches * kNotch;
    return notches;
  }

private:
  int FRest = 0;
};
