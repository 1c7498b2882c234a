C M P1 a b
I M P3 a b
N T C:\FILES\A.ZIP A.ZIP
N T C:\FILES\A.ZIP ..\A.ZIP
