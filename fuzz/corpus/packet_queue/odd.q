N M P4
N M Pxx
N M P
n M P1
N

N M P0001 a b
