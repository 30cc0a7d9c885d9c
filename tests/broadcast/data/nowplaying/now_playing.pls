[playlist]
NumberOfEntries=3

File1=#
Title1=Station ID
Length1=0

File2=#
Title2=Tom & Jerry - A < B C
Length2=215

File3=#
Title3=Die Ärzte - Schrei
Length3=180

Version=2
