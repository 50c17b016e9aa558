(isolation: straight cuts and arcs in both directions)
G20 G90 G17
G0 Z0.04
G0 X1.0 Y1.0
F12
G1 Z-0.004
G1 X2.0 Y1.0
G2 X2.5 Y1.5 I0 J0.5
G1 X2.5 Y2.0
G3 X2.0 Y2.5 I-0.5 J0
G2 X1.0 Y2.5 R0.5
G1 X1.0 Y1.0
G0 Z0.04
M5
M2
