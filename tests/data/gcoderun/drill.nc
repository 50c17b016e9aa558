(drilling: four holes, a peck cycle, a dwell)
G20 G90 G17
F8
G0 Z0.04
G0 X1.0 Y1.0
G1 Z-0.08
G0 Z0.04
G81 X1.5 Y1.0 Z-0.08 R0.02
X2.0 Y1.5
G80
G0 X2.5 Y2.0
G4 P0.05
G1 Z-0.06
G0 Z0.04
M2
