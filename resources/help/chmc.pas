{ Compiles a help project (.hhp) into a .chm file, as chmcmd does, except that the topic of each
  context number is stored as the page's path inside the help file ("/main.htm"): chmcmd 3.2.2
  stores the project folder's absolute path there, which no help viewer finds.
  Usage: chmc PROJECT.hhp   (run in the project's folder) }
program chmc;
{$mode objfpc}{$H+}
uses
  {$ifdef unix}cthreads, cwstring,{$endif} Classes, SysUtils, chmfilewriter, chmwriter, chmsitemap;

type
  THelpProject = class(TChmProject)
  public
    procedure WriteChm(AOutStream: TStream); override;
  end;

procedure THelpProject.WriteChm(AOutStream: TStream);
var
  Writer: TChmWriter;
  Toc: TChmSiteMap;
  Node: TChmContextNode;
  I: Integer;
begin
  LoadSitemaps;
  if ScanHtmlContents then
    ScanHtml;
  Toc := nil;
  Writer := TChmWriter.Create(AOutStream, False);
  try
    Writer.OnGetFileData := @GetData;
    Writer.OnLastFile := @LastFileAdded;
    Writer.FilesToCompress.AddStrings(Files);
    Writer.FilesToCompress.AddStrings(OtherFiles);
    Writer.DefaultPage := DefaultPage;
    Writer.Title := Title;
    Writer.DefaultFont := DefaultFont;
    Writer.FullTextSearch := MakeSearchable;
    Writer.HasBinaryTOC := MakeBinaryTOC;
    Writer.HasBinaryIndex := MakeBinaryIndex;
    Writer.IndexName := IndexFileName;
    Writer.TocName := TableOfContentsFileName;
    Writer.ReadmeMessage := ReadmeMessage;
    Writer.DefaultWindow := DefaultWindow;
    Writer.LocaleID := LocaleID;
    for I := 0 to Files.Count - 1 do
    begin
      Node := TChmContextNode(Files.Objects[I]);
      if Assigned(Node) and (Node.ContextNumber <> 0) then
        Writer.AddContext(Node.ContextNumber, '/' + Files[I]);
    end;
    if Windows.Count > 0 then
      Writer.Windows := Windows;
    if MergeFiles.Count > 0 then
      Writer.MergeFiles := MergeFiles;
    if TableOfContentsFileName <> '' then
    begin
      Toc := TChmSiteMap.Create(stTOC);
      Toc.LoadFromFile(TableOfContentsFileName);
      Writer.TocSitemap := Toc;
    end;
    Writer.Execute;
  finally
    Writer.Free;
    Toc.Free;
  end;
end;

var
  Project: THelpProject;
  Output: TFileStream;
begin
  if ParamCount <> 1 then
  begin
    WriteLn(StdErr, 'usage: chmc PROJECT.hhp');
    Halt(2);
  end;
  Project := THelpProject.Create;
  try
    Project.LoadFromhhp(ParamStr(1), False);
    Output := TFileStream.Create(Project.OutputFileName, fmCreate);
    try
      Project.WriteChm(Output);
    finally
      Output.Free;
    end;
  finally
    Project.Free;
  end;
end.
