N R C:\FILES\AREAFIX.PKT/. KT
N R:C \FN R FILILES\A\\\\\\\\\F\\\\\\\\\Á¬\AREAF\\