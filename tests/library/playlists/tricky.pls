[playlist]
File1=/music/My Song & Friends #1.mp3
Title1=Band — Song
Length1=61
File2=/music/100% Pure/a%20b.flac
Title2=Percent
Length2=5
File3=/music/Café Über/été ☃.ogg
Title3=Café
Length3=7
File4=relative dir/with space.mp3
File5=http://radio.example/live?a=1&b=2#frag
Title5=Stream
NumberOfEntries=5
Version=2
