// The simulated machine the device and node-execution tests run on: two stations, three IO
// points, a camera and a card, and a point table with a path and a pallet.
#pragma once

// gantry (four axes) and table (two), DI_START, DO_LAMP and DI_DOOR, camera 11, card 21.
inline const char* const kSimMachineIni = R"([station 1]
name = gantry
axes = 4
speed = 500          ; units per second
home_ms = 300
[station 2]
name = table
axes = 2
speed = 100
[io]
101 = DI_START, in
102 = DO_LAMP, out, 0
103 = DI_DOOR, in, 1
[vision 11]
name = cam
result_ms = 40
[card 21]
name = plc
)";

// Station 1 path: (0,0) -> p2 (100,0) -> p3 (100,100) -> half circle through p5 (50,150) to
// p4 (0,100): lengths 100, 100 and 50*pi; a pallet of 4 x 3 positions from origin.
inline const char* const kSimPointsIni = R"([station 1]
1 = home, 0, 0, 0, 0
2 = p2, 100, 0, 0, 0
3 = p3, 100, 100
4 = p4, 0, 100
5 = mid, 50, 150
6 = far, 300, 400
10 = origin, 0, 0
11 = col_end, 30, 0
12 = row_end, 0, 20
pallet 1 = 10, 11, 12, 4, 3
[station 2]
1 = a, 10, 0
)";
