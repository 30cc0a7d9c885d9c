[playlist]
File1=/music/sets/Band - Song.mp3
Title1=Band — Song
Length1=215
File2=/music/new take.mp3
Title2=new take
Length2=-1
File3=/music/100% live/a.b.mp3
Title3=Café & Bar #1
Length3=61
File4=/music/x.ogg
Title4=Señor <X>
Length4=-1
File5=/music/a.b.mp3
Title5=a
Length5=-1
NumberOfEntries=5
Version=2
