#pragma once
// What the points page needs of the registration module, which the points
// module does not link: the plane through a scan's marks ("By Marks" of the
// view settings) and the moving of marks between scans.
struct RQsPointsFrameHooks;

void SetRegistrationHooks(RQsPointsFrameHooks &aHooks);
